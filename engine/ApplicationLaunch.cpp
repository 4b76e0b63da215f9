/*
 * Starts the installed application at the end of an installation. A path looked up from a positive
 * launch id is tried first. If it is empty or missing, the launch file's name is searched below
 * the shared component's folder, or below the install folder when that folder does not exist, and
 * the newest match by creation time is started.
 */
#include "engine/ApplicationLaunch.h"

#include <vector>

#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "engine/UninstallRegistration.h"
#include "system/DesktopLaunch.h"
#include "system/FileHelpers.h"
#include "system/LaunchRegistry.h"

namespace {

// Files directly in the searched folder are at depth 1; deeper trees are other products'.
constexpr int kLaunchFileSearchDepth = 6;
// Locations longer than this are treated like unreadable ones and give an empty folder.
constexpr size_t kMaxPathCharacters = 259;

}  // namespace

std::wstring CommonFolder() {
  std::wstring folder = InstallLocationOf(L"Tavo Common");
  return folder.size() > kMaxPathCharacters ? std::wstring() : folder;
}

void LaunchInstalledApplication(int launchId, const std::wstring& launchFile, const std::wstring& installFolder) {
  if (launchId > 0) {
    std::wstring path = ApplicationPathByLaunchId(launchId);
    LogDebug(L"Get application path by launchid : %s", path.c_str());
    // A looked-up path that no longer exists falls through to the file search.
    if (!path.empty() && FileExists(path)) {
      LaunchApplication(path);
      return;
    }
  }
  if (launchFile.empty()) return;
  std::wstring common = CommonFolder();
  LogDebug(L"Installed path: %s, customInstallFolder: %s", common.c_str(), installFolder.c_str());
  std::vector<std::wstring> found;
  // The search reaches at most kLaunchFileSearchDepth levels below the chosen folder, and a search
  // with no match launches nothing.
  FindFiles(FolderExists(common) ? common : installFolder, launchFile, kLaunchFileSearchDepth, false, found);
  std::wstring newest = NewestByCreationTime(found);
  if (newest.empty()) return;
  LogDebug(L"Launch application path is : %s", newest.c_str());
  LaunchApplication(newest);
}
