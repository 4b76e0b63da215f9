/*
 * Fills the step builders' context from platform queries and the run settings, and finds the local
 * manifest folder and the first ".ini" file in it. ForThisRun leaves everyItem false.
 */
#include "manifest/StepBuildContext.h"

#include <windows.h>

#include <vector>

#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "common/RunSettings.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "manifest/ProductSelection.h"
#include "manifest/SystemChecks.h"
#include "system/FileHelpers.h"

std::wstring LocalManifestFolder() {
  std::wstring exe = ExecutablePath();
  // A path without a backslash gives an empty folder, and FindLocalManifest then searches "\*".
  size_t slash = exe.find_last_of(L'\\');
  if (slash == std::wstring::npos) return {};
  // slash + 1 keeps the backslash, e.g. "C:\x\setup.exe" gives "C:\x\" followed by the folder
  // name.
  return exe.substr(0, slash + 1) + L"TavoInstaller";
}

StepBuildContext StepBuildContext::ForThisRun(const std::wstring& workingFolder) {
  StepBuildContext context;
  context.is64BitWindows = Is64BitWindows();
  context.windowsVersion = WindowsVersionText();
  // The setting is a BOOL, so any nonzero value counts as daemon.
  context.daemon = Settings().daemon != FALSE;
  context.workingFolder = workingFolder;
  context.localFolder = LocalManifestFolder();
  context.setupLogPath = InstallLog::SetupLogFilePath();
  // The context points at these objects and does not own them; they must outlive it.
  context.excluded = &ExcludedApps();
  context.selection = &CurrentProductSelection();
  return context;
}

bool IsExcludedFile(const ExcludedAppList* excluded, const std::wstring& fileName) {
  return excluded && excluded->isExcluded(fileName);
}

std::wstring LayoutMarkPath(const std::wstring& manifestPath) { return manifestPath + L".layout"; }

bool LocalManifestIsLayout() {
  const std::wstring manifest = FindLocalManifest();
  // No local manifest means no layout.
  return !manifest.empty() && FileExists(LayoutMarkPath(manifest));
}

std::wstring FindLocalManifest() {
  std::wstring folder = LocalManifestFolder();
  WIN32_FIND_DATAW data;
  // UniqueFindHandle closes the search handle on every return path.
  UniqueFindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (!find) return {};
  do {
    std::wstring name = data.cFileName;
    // Directories are skipped even when their name ends in ".ini".
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (EndsWithNoCase(name, L".ini")) return folder + L"\\" + name;
  } while (::FindNextFileW(find.get(), &data));
  return {};
}
