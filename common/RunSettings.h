// The process-wide run options, from the command line and the web page's clipboard hand-off.
// Written on the main thread before the main window exists (and useExtension when the
// installation starts); read everywhere.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct RunSettings {
  BOOL uninstallMode = FALSE;
  std::wstring target;
  BOOL acceptEula = FALSE;
  BOOL autoUpdate = FALSE;
  BOOL silent = FALSE;
  BOOL daemon = FALSE;
  HWND hubWindow = nullptr;
  BOOL useExtension = FALSE;
  std::wstring installPath;
  BOOL noDesktopShortcut = FALSE;
  BOOL selfUpdate = FALSE;
  std::wstring installId;
  BOOL mutexCheck = FALSE;
  std::wstring appName;
  std::wstring usecaseId;
  std::wstring startApp;
  // A valid hand-off was taken (its members may still be empty).
  BOOL handoffRead = FALSE;
  // /log: the file the run's log goes to instead of the working folder (empty: the usual log).
  std::wstring logFile;
  // /result: the file the run's outcome is written to at its end (empty: none).
  std::wstring resultFile;
  // /layout <folder>: an offline copy of the run's installation is laid out in the folder
  // (empty when the switch came without one); nothing is installed.
  BOOL layout = FALSE;
  std::wstring layoutFolder;
};

// Product-line prefixes excluded with /excludeapp; every entry is lower case and begins with "tavo".
class ExcludedAppList {
 public:
  void add(const std::wstring& text);
  // An item's file name is excluded when, lower-cased and with "tavo" put in front when it
  // lacks it, it begins with an entry ("Exclude App: <entry>" is logged).
  bool isExcluded(const std::wstring& fileName) const;
  const std::vector<std::wstring>& entries() const { return entries_; }
  void clear() { entries_.clear(); }

 private:
  std::vector<std::wstring> entries_;
};

// An install id names the run's working folder: it must be a plain folder name of at most this
// many characters.
constexpr size_t kMaxInstallIdLength = 64;
bool IsUsableInstallId(const std::wstring& installId);

RunSettings& Settings();
ExcludedAppList& ExcludedApps();
// The process exit code when non-zero at the end of the run.
int& ExitCodeOverride();

// The install id of a run that names none.
extern const wchar_t kDefaultInstallId[];

// The tag a clipboard hand-off must carry in its "howtoTag" member.
extern const wchar_t kHandoffTag[];

// Fills `settings` and `excluded` from a command line as the platform splits it. Returns false
// (and sets nothing) when the line cannot be split.
bool ParseCommandLine(const wchar_t* commandLine, RunSettings& settings, ExcludedAppList& excluded);

// Applies a clipboard hand-off text. Returns true when it was a valid hand-off (the caller then
// empties the clipboard); anything else leaves `settings` untouched and returns false.
bool ApplyHandoffText(const std::wstring& clipboardText, RunSettings& settings);

// Reads the clipboard and applies the hand-off; empties the clipboard when it was taken.
void ReadClipboardHandoff(RunSettings& settings);
