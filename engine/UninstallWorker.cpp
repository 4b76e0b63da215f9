#include "engine/UninstallWorker.h"

#include <memory>

#include "common/InstallLog.h"
#include "common/PathUtil.h"
#include "common/Registry.h"
#include "common/UniqueHandle.h"
#include "engine/ProductConfiguration.h"
#include "engine/SetupWorker.h"
#include "engine/UninstallRegistration.h"
#include "engine/UnpackStage.h"
#include "engine/WindowMessages.h"
#include "manifest/ActionText.h"
#include "system/FileHelpers.h"
#include "system/LaunchRegistry.h"
#include "system/ProtectedFolders.h"
#include "system/Shortcuts.h"

namespace {

const wchar_t kCommon[] = L"Tavo Common";
const wchar_t kCommonVl[] = L"Tavo Common VL";

bool IsFolderEmpty(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(::FindFirstFileW(PathJoin(folder, L"*").c_str(), &data));
  if (!find) return false;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") return false;
  } while (::FindNextFileW(find.get(), &data));
  return true;
}

// "X:\..." or "\\server\share\...": anything else is taken against a current folder or drive
// that has nothing to do with the product.
bool IsAbsolutePath(const std::wstring& path) {
  if (path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
      path[1] == L':' && (path[2] == L'\\' || path[2] == L'/'))
    return true;
  return path.size() > 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/');
}

std::wstring FolderOf(const std::wstring& file) {
  if (file.empty()) return {};
  std::wstring parent = SplitParentLeaf(file).first;
  while (parent.size() > 3 && parent.back() == L'\\') parent.pop_back();
  return parent;
}

// True when the main bookkeeping key could be read and holds no value: no product is left.
bool NoProductRegistered() {
  UniqueRegKey key = OpenRegKey(HKEY_LOCAL_MACHINE, kMainBookkeepingKey);
  if (!key) return false;
  DWORD values = 0;
  if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  return values == 0;
}

// The permanent installer copy goes with the last product. When this run was started from it,
// the first process still holds its file while it waits for this copy: what is left then goes
// at the next restart.
void RemoveInstallerFolder() {
  const std::wstring folder = InstallerFolder();
  if (folder.empty()) return;
  LogDebug(L"No product is registered any more; deleting the installer folder %s", folder.c_str());
  DeleteFolder(folder);
  if (::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // The "Tavo" folder it was made in, when nothing else is left there.
    RemoveEmptyTavoParents(folder);
    return;
  }
  int scheduled = ScheduleDeletionAtRestart(folder);
  LogInfo(L"The installer folder %s is still in use; %d path(s) scheduled for deletion at the next restart.",
          folder.c_str(), scheduled);
}

// The folders above the product's own that its installation made, up to `outermost` (read from
// the uninstall entry, so checked to be one of the folder's parents), go while they are empty; a
// folder that was there before the installation is never among them.
void RemoveCreatedParents(const std::wstring& folder, const std::wstring& outermost) {
  if (outermost.empty()) return;
  std::wstring top = IsAbsolutePath(outermost) ? FullPath(outermost) : std::wstring();
  while (top.size() > 3 && top.back() == L'\\') top.pop_back();
  std::wstring path = FolderOf(folder);
  const bool isParent = !top.empty() && !IsProtectedFolder(top) && StartsWithNoCase(path, top) &&
                        (path.size() == top.size() || top.back() == L'\\' || path[top.size()] == L'\\');
  if (!isParent) {
    LogError(L"Created folder \"%s\" is not a parent of %s that may be removed; it is left alone.", outermost.c_str(),
             folder.c_str());
    return;
  }
  for (;;) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) || IsProtectedFolder(path) || !IsFolderEmpty(path))
      return;
    if (!::RemoveDirectoryW(path.c_str())) return;
    LogDebug(L"Removed the empty folder %s", path.c_str());
    if (EqualsNoCase(path, top)) return;
    const std::wstring parent = FolderOf(path);
    if (parent.size() >= path.size()) return;
    path = parent;
  }
}

// The window may end the run, and close the log, as soon as it hears of the end: the last line
// is written before it is told.
void PostDone(HWND window, LPARAM code) {
  LogDebug(L"UninstallThreadProc Leave");
  ::PostMessageW(window, WM_SETUP_DONE, 0, code);
}

}  // namespace

std::wstring UnsafeUninstallLocationReason(const std::wstring& location) {
  if (location.empty()) return L"it is empty";
  if (!IsAbsolutePath(location)) return L"it is not an absolute path";
  const std::wstring full = FullPath(location);
  const DWORD attributes = full.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return L"it is not an existing folder";
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return L"it is a link to another place";
  if (IsProtectedFolder(full)) return L"it is a drive root or a system, program files or profile folder";
  return {};
}

void RemoveEmptyTavoParents(const std::wstring& folder) {
  std::wstring path = folder;
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  if (!FolderExists(path)) path = FolderOf(path);
  for (int i = 0; i < 3 && !path.empty(); ++i) {
    if (path.find(L"Tavo") == std::wstring::npos && path.find(L"tavo") == std::wstring::npos) return;
    // The protected folders are never ours to remove, whatever their names say.
    if (IsProtectedFolder(path) || !FolderExists(path) || !IsFolderEmpty(path)) return;
    if (!::RemoveDirectoryW(path.c_str())) return;
    LogDebug(L"Removed the empty folder %s", path.c_str());
    path = FolderOf(path);
  }
}

DWORD WINAPI UninstallThreadProc(void* param) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(param));
  LogDebug(L"UninstallThreadProc Enter");
  const InstallData data = start->step.install_data;
  const std::wstring& id = data.uninstallId;
  if (!IsUsableUninstallId(id)) {
    LogError(L"Uninstall id \"%s\" does not name one uninstall entry; nothing is removed.", id.c_str());
    PostDone(start->window, -1);
    return 0;
  }
  ScopedCom com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  std::wstring location;
  const std::wstring common = ApplicationPathByLaunchId(kHubLaunchId);
  const std::wstring commonVl = ApplicationPathByLaunchId(kHubVlLaunchId);
  if ((id == kCommon || id == kCommonVl) && !common.empty() && !commonVl.empty()) {
    // Both variants of the shared component are installed: each removes the folder of its own
    // registered program, and only the VL one gives up its bookkeeping.
    location = FolderOf(id == kCommon ? common : commonVl);
    if (id == kCommonVl) {
      std::wstring registered = InstallLocationOf(id);
      if (!registered.empty()) DeleteRegValue(HKEY_LOCAL_MACHINE, kVlBookkeepingKey, registered);
    }
  } else {
    location = InstallLocationOf(id);
    if (!location.empty()) {
      DeleteRegValue(HKEY_LOCAL_MACHINE, kMainBookkeepingKey, location);
      DeleteRegValue(HKEY_LOCAL_MACHINE, kVlBookkeepingKey, location);
    }
  }
  LogDebug(L"Uninstall %s, install location: %s", id.c_str(), location.c_str());
  // Read before the entry goes.
  const std::wstring createdParent = CreatedParentFolderOf(id);

  LSTATUS deleted = ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, UninstallEntryKey(id).c_str());
  if (deleted != ERROR_SUCCESS) {
    LogDebug(L"Cannot delete the uninstall entry of %s (%ld)", id.c_str(), static_cast<long>(deleted));
    PostDone(start->window, -1);
    return 0;
  }

  // The location comes from the registry, which anyone with administrator rights (or a damaged
  // earlier installation) may have written: only a real product folder is deleted.
  const std::wstring unsafe = UnsafeUninstallLocationReason(location);
  if (!unsafe.empty()) {
    LogError(L"Install location \"%s\" of %s is not deleted: %s. Only the registry entry was removed.",
             location.c_str(), id.c_str(), unsafe.c_str());
  } else {
    const std::wstring folder = FullPath(location);
    RunUninstallConfiguration(
        FindProductConfiguration(folder),
        [](const std::wstring& script) { LogDebug(L"run tavopack uninstall: %s", script.c_str()); },
        [](const std::wstring& package) { LogDebug(L"run tavopack package uninstall: %s", package.c_str()); }, 0);
    // The links that lead into the folder would lead nowhere once it is gone.
    RemoveShortcutsInto(folder);
    DeleteFolder(folder);
    // What a killed installation of the product left while unpacking it.
    RemoveStaleUnpackStages(FolderOf(folder), folder);
  }
  if (NoProductRegistered()) RemoveInstallerFolder();
  if (unsafe.empty()) {
    RemoveCreatedParents(FullPath(location), createdParent);
    RemoveEmptyTavoParents(FullPath(location));
  }
  PostDone(start->window, 0);
  return 0;
}
