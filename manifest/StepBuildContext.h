// What the step builders need to know about this computer and this run. ForThisRun() asks the
// platform and the run settings; tests fill the fields directly to build steps for another
// kind of machine or run.
#pragma once
#include <map>
#include <string>

class ExcludedAppList;
class ProductSelection;

// One manifest section or action item: key -> value, keys compared exactly. The first
// occurrence of a key counts.
using ManifestItem = std::map<std::wstring, std::wstring>;

struct StepBuildContext {
  bool is64BitWindows = false;
  std::wstring windowsVersion;  // WindowsVersionText()
  bool daemon = false;          // driven by the hub
  // A layout for other machines: every component the manifest names, whatever this machine
  // already has or runs on.
  bool everyItem = false;
  std::wstring workingFolder;   // the run's download folder
  std::wstring localFolder;     // "TavoInstaller" beside the installer's own executable
  std::wstring setupLogPath;    // the "_ISM.Log" path handed to setups
  const ExcludedAppList* excluded = nullptr;     // null: nothing excluded
  const ProductSelection* selection = nullptr;   // null: nothing deselected

  static StepBuildContext ForThisRun(const std::wstring& workingFolder);
};

// The local folder of the running executable: "<exe folder>\TavoInstaller".
std::wstring LocalManifestFolder();

// /excludeapp applied to an item's file name: the lower-cased name, with "tavo" put in front when
// it does not begin with it, is excluded when it begins with one of the entries. Logs the entry.
bool IsExcludedFile(const ExcludedAppList* excluded, const std::wstring& fileName);

// The local manifest: the first "*.ini" directly in the "TavoInstaller" folder beside the
// installer, in directory order. Empty when there is none.
std::wstring FindLocalManifest();

// An administrator's offline layout marks the manifest it lays out with a file beside it (its
// path with ".layout" added): a run from such a folder sends nothing anywhere, where a run from
// a local manifest put there by hand still sends its usage record.
std::wstring LayoutMarkPath(const std::wstring& manifestPath);
bool LocalManifestIsLayout();
