#include "engine/UninstallRegistration.h"

#include <windows.h>

#include "common/InstallLog.h"
#include "common/PathUtil.h"
#include "common/Registry.h"
#include "manifest/ActionText.h"
#include "services/ManifestUrl.h"
#include "system/FileHelpers.h"

namespace {

const wchar_t kUninstallRoot[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kPublisher[] = L"Tavo AG";
const wchar_t kCommon[] = L"Tavo Common";
const wchar_t kCommonVl[] = L"Tavo Common VL";
const wchar_t kCreatedParentValue[] = L"CreatedParentFolder";

// A newer permanent copy (put there by a newer installer) is never replaced by an older one.
void RefreshUninstaller() {
  const std::wstring own = ExecutablePath();
  const std::wstring uninstaller = UninstallerPath();
  if (own.empty() || uninstaller.empty() || own == uninstaller) return;
  if (FileExists(uninstaller)) {
    if (VersionCompare(kInstallerVersion, FileVersionText(uninstaller)) < 0) return;
  } else {
    CreateFolderTree(InstallerFolder());
  }
  ::CopyFileW(own.c_str(), uninstaller.c_str(), FALSE);
  LogInfo(L"Copy TavoInstall.exe succeusfully!");
}

// The registry sizes are in units of 1000 bytes; a tree too large for a DWORD says so as well
// as a DWORD can.
DWORD EstimatedSize(const std::wstring& folder) {
  unsigned long long kilo = FolderTreeSize(folder) / 1000;
  return kilo > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(kilo);
}

void WriteEntry(const UninstallRegistration& r) {
  UniqueRegKey key = CreateRegKey(HKEY_LOCAL_MACHINE, UninstallEntryKey(r.uninstallId));
  if (!key) return;
  WriteRegString(key.get(), L"InstallLocation", r.installLocation);
  // A later installation into the same place made nothing: what the first one made still goes
  // with the product.
  if (!r.createdParent.empty()) WriteRegString(key.get(), kCreatedParentValue, r.createdParent);
  if (r.multiFolder) WriteRegString(key.get(), L"MultiFolder", L"1");
  if (!r.mainItem || !r.createUninstallEntry) return;
  LogDebug(L"Set Uninstall DisplayName:%s Length:%d", r.displayName.c_str(), static_cast<int>(r.displayName.size()));
  const std::wstring uninstall = L"\"" + UninstallerPath() + L"\" uninstall \"" + r.uninstallId + L"\"";
  std::wstring version = FileExists(r.mainFilePath) ? FileVersionText(r.mainFilePath) : L"1.0";
  WriteRegString(key.get(), L"DisplayName", r.displayName);
  WriteRegString(key.get(), L"DisplayIcon", r.mainFilePath);
  WriteRegString(key.get(), L"UninstallString", uninstall);
  WriteRegString(key.get(), L"QuietUninstallString", uninstall + L" /silent");
  WriteRegString(key.get(), L"DisplayVersion", version);
  WriteRegString(key.get(), L"Publisher", kPublisher);
  WriteRegDword(key.get(), L"NoModify", 1);
  WriteRegDword(key.get(), L"EstimatedSize", EstimatedSize(r.installLocation));
  if (r.vlItem) WriteRegString(key.get(), L"IsVL", L"1");
}

// Location -> id, for main items. The shared VL component lives in the main component's
// folder, so the main key names that component for it.
void WriteBookkeeping(const UninstallRegistration& r) {
  // An empty name would set the key's default value, which stands for no folder.
  if (r.installLocation.empty()) return;
  UniqueRegKey main = CreateRegKey(HKEY_LOCAL_MACHINE, kMainBookkeepingKey);
  if (!main) return;
  if (r.uninstallId == kCommonVl) {
    WriteRegString(main.get(), r.installLocation, kCommon);
  } else if (!r.vlItem) {
    WriteRegString(main.get(), r.installLocation, r.uninstallId);
  }
  if (!r.vlItem) return;
  UniqueRegKey vl = CreateRegKey(HKEY_LOCAL_MACHINE, kVlBookkeepingKey);
  if (vl) WriteRegString(vl.get(), r.installLocation, r.uninstallId);
}

}  // namespace

// An id names one key below the uninstall root: an empty one would write into the root itself,
// one with a backslash into a key Windows never lists. It also stands in double quotes in the
// uninstall commands that Windows runs elevated, so a double quote in it would let the manifest
// add switches of its own there.
bool IsUsableUninstallId(const std::wstring& id) {
  return !id.empty() && id.find_first_of(L"\\\"") == std::wstring::npos;
}

std::wstring UninstallEntryKey(const std::wstring& uninstallId) { return kUninstallRoot + uninstallId; }

std::wstring UninstallerPath() {
  std::wstring folder = InstallerFolder();
  return folder.empty() ? std::wstring() : PathJoin(folder, L"TavoInstaller.exe");
}

void AddUninstallThreadProc(const UninstallRegistration& r) {
  LogDebug(L"AddUninstallThreadProc Enter");
  LogDebug(L"uninstallid: %s", r.uninstallId.c_str());
  LogDebug(L"displayname: %s", r.displayName.c_str());
  LogDebug(L"location: %s", r.installLocation.c_str());
  if (!r.createdParent.empty()) LogDebug(L"created parent folder: %s", r.createdParent.c_str());
  LogDebug(L"filepath: %s", r.mainFilePath.c_str());
  LogDebug(L"isMainItem: %d", r.mainItem ? 1 : 0);
  LogDebug(L"isCreateUninstall: %d", r.createUninstallEntry ? 1 : 0);
  LogDebug(L"isMutiFolder: %d", r.multiFolder ? 1 : 0);
  LogDebug(L"isVL: %d", r.vlItem ? 1 : 0);
  if (!IsUsableUninstallId(r.uninstallId)) {
    LogError(L"AddUninstallThreadProc: unusable uninstall id \"%s\", nothing registered", r.uninstallId.c_str());
  } else {
    if (r.mainItem) RefreshUninstaller();
    WriteEntry(r);
    if (r.mainItem) WriteBookkeeping(r);
  }
  LogDebug(L"AddUninstallThreadProc Leave");
}

std::wstring InstallLocationOf(const std::wstring& uninstallId) {
  std::wstring location;
  if (!IsUsableUninstallId(uninstallId) ||
      !ReadRegString(HKEY_LOCAL_MACHINE, UninstallEntryKey(uninstallId), L"InstallLocation", location))
    return {};
  return location;
}

std::wstring CreatedParentFolderOf(const std::wstring& uninstallId) {
  std::wstring folder;
  if (!IsUsableUninstallId(uninstallId) ||
      !ReadRegString(HKEY_LOCAL_MACHINE, UninstallEntryKey(uninstallId), kCreatedParentValue, folder))
    return {};
  return folder;
}

bool IsMultiFolderEntry(const std::wstring& uninstallId) {
  std::wstring mark;
  return IsUsableUninstallId(uninstallId) &&
         ReadRegString(HKEY_LOCAL_MACHINE, UninstallEntryKey(uninstallId), L"MultiFolder", mark) && mark == L"1";
}
