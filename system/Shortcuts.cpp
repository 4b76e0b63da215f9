/*
 * Creates and removes shell shortcuts through the shell's COM objects. Folder lookups check
 * g_overrides first, so tests can redirect the desktop, programs and staging folders.
 * CreateShellLink builds a .lnk through IShellLinkW, deletes any old file, sets the description
 * and optionally the AppUserModelID, and saves it through IPersistFile. The Start-menu variant
 * builds the link in the staging folder and copies it into place. Removal walks the desktop and
 * programs folders and deletes links whose resolved target, or for .url files whose icon path,
 * lies below the product folder.
 */
#include "system/Shortcuts.h"

#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <intshcut.h>
#include <isguids.h>
#include <propkey.h>
#include <shlguid.h>

#include <cstring>

#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "common/PathUtil.h"
#include "common/StringTable.h"
#include "common/UniqueHandle.h"
#include "resources/ProductCatalog.h"
#include "system/FileHelpers.h"
#include "system/ShellFolder.h"
#include "system/WorkFolder.h"

namespace {

// The toast activator's property (System.AppUserModel.ToastActivatorCLSID); older SDK headers
// do not name it.
const PROPERTYKEY kToastActivatorKey = {
    {0x9f4c2855, 0x9f79, 0x4b39, {0xa8, 0xd0, 0xe1, 0xd4, 0x2d, 0xe1, 0xd5, 0xf3}}, 26};

// Set only by SetShortcutFoldersForTesting; the three getters below use the shell's folder for any
// empty member.
ShortcutFolders g_overrides;

std::wstring DesktopFolder() {
  return g_overrides.desktop.empty() ? ShellFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY) : g_overrides.desktop;
}

std::wstring ProgramsFolder() {
  return g_overrides.programs.empty() ? ShellFolderPath(CSIDL_COMMON_PROGRAMS) : g_overrides.programs;
}

std::wstring StagingFolder() {
  // Falls back to TempFolder, which is empty when the temporary path cannot be read;
  // CreateShellLink then makes nothing.
  return g_overrides.staging.empty() ? TempFolder() : g_overrides.staging;
}

// A shortcut name comes from a manifest: it must name a file in the folder, not a path.
bool UsableName(const std::wstring& name) {
  // A name with path parts could place the link outside the target folder, so it is refused and
  // logged.
  if (IsPlainName(name)) return true;
  LogDebug(L"Shortcut name refused, not a plain file name: %s", name.c_str());
  return false;
}

// The shell's own "delete" verb removes an existing shortcut, as the user's delete would.
void DeleteExisting(const std::wstring& path) {
  if (!FileExists(path)) return;
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  // NOCLOSEPROCESS asks for a process handle so the delete can be awaited; FLAG_NO_UI keeps error
  // dialogs from showing.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"delete";
  info.lpFile = path.c_str();
  info.nShow = SW_HIDE;
  if (::ShellExecuteExW(&info)) {
    UniqueHandle process(info.hProcess);
    // hProcess may be null when no process was started, and the wait is capped at five seconds.
    if (process) ::WaitForSingleObject(process.get(), 5000);
  }
  // No "delete" verb on .lnk/.url here (or it failed): remove the file itself, since a stale
  // link must not survive a reinstallation.
  if (FileExists(path)) ::DeleteFileW(path.c_str());
}

// Owns a PROPVARIANT and clears it on every path.
class PropValue {
 public:
  PropValue() { ::PropVariantInit(&value_); }
  ~PropValue() { ::PropVariantClear(&value_); }
  PropValue(const PropValue&) = delete;
  PropValue& operator=(const PropValue&) = delete;
  PROPVARIANT* get() { return &value_; }

  // The values are allocated with the COM allocator, which PropVariantClear frees.
  bool SetString(const std::wstring& text) {
    ::PropVariantClear(&value_);
    // The byte count includes the terminating null, e.g. "abc" takes (3 + 1) × 2 = 8 bytes, so the
    // copy is a complete C string.
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc(bytes));
    // After the clear above the value is VT_EMPTY, so a failed allocation leaves the destructor
    // nothing to free.
    if (!copy) return false;
    memcpy(copy, text.c_str(), bytes);
    value_.vt = VT_LPWSTR;
    value_.pwszVal = copy;
    return true;
  }
  bool SetClsid(const CLSID& clsid) {
    ::PropVariantClear(&value_);
    auto* copy = static_cast<CLSID*>(::CoTaskMemAlloc(sizeof(CLSID)));
    if (!copy) return false;
    *copy = clsid;
    value_.vt = VT_CLSID;
    value_.puuid = copy;
    return true;
  }

 private:
  PROPVARIANT value_;
};

// Any failure returns early without a report, and the link is then saved with only the properties
// set so far.
void SetAppUserModel(IShellLinkW* link, const std::wstring& appUserModelId, const std::wstring& activatorClsid) {
  ComPtr<IPropertyStore> store;
  if (FAILED(link->QueryInterface(IID_IPropertyStore, store.receiveVoid()))) return;
  PropValue id;
  if (!id.SetString(appUserModelId) || FAILED(store->SetValue(PKEY_AppUserModel_ID, *id.get()))) return;
  // Without an activator the id is set but not committed; the link's own save carries it.
  if (activatorClsid.empty()) return;
  CLSID activator = {};
  // A string CLSIDFromString cannot parse ends here, with the id set but not committed.
  if (FAILED(::CLSIDFromString(activatorClsid.c_str(), &activator))) return;
  PropValue activatorValue;
  if (!activatorValue.SetClsid(activator) || FAILED(store->SetValue(kToastActivatorKey, *activatorValue.get())))
    return;
  // One commit writes both the id and the activator into the link.
  if (SUCCEEDED(store->Commit())) LogDebug(L"Set AppUserModelID of StartMenu successfully!");
}

}  // namespace

void SetShortcutFoldersForTesting(const ShortcutFolders& folders) { g_overrides = folders; }

// Takes the first catalogue row that matches. A row flagged matchesNamePrefix accepts any name
// that starts with its display name (a row "Player" matches "Player Pro"); other rows need an
// exact, case-sensitive match.
std::wstring ShortcutDescription(const std::wstring& name) {
  for (const CatalogProduct& product : kCatalogProducts) {
    const std::wstring row = product.displayName;
    const bool matches = product.matchesNamePrefix ? name.compare(0, row.size(), row) == 0 : name == row;
    if (matches) return LoadUiString(product.descriptionId);
  }
  return {};
}

std::wstring CreateShellLink(const std::wstring& folder, const std::wstring& name, const std::wstring& target,
                             const std::wstring& workingFolder, const std::wstring& appUserModelId,
                             const std::wstring& activatorClsid) {
  if (folder.empty() || !UsableName(name)) return {};
  ComPtr<IShellLinkW> link;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.receiveVoid()))) {
    LogDebug(L"Failed to create instance of CLSID_ShellLink");
    return {};
  }
  ComPtr<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.receiveVoid()))) return {};
  // The results of SetPath and SetWorkingDirectory are not checked; only a failed save makes the
  // result empty.
  link->SetPath(target.c_str());
  link->SetWorkingDirectory(workingFolder.c_str());
  // PathJoin gives empty when it cannot join, and then nothing is created.
  std::wstring path = PathJoin(folder, name + L".lnk");
  if (path.empty()) return {};
  DeleteExisting(path);
  link->SetDescription(ShortcutDescription(name).c_str());
  if (!appUserModelId.empty()) SetAppUserModel(link.get(), appUserModelId, activatorClsid);
  if (FAILED(file->Save(path.c_str(), TRUE))) {
    LogDebug(L"Failed to save the shortcut %s", path.c_str());
    return {};
  }
  return path;
}

std::wstring CreateDesktopShortcut(const std::wstring& name, const std::wstring& target,
                                   const std::wstring& workingFolder) {
  // Empty id and activator strings skip SetAppUserModel entirely.
  return CreateShellLink(DesktopFolder(), name, target, workingFolder, L"", L"");
}

bool CreateStartMenuShortcut(const std::wstring& name, const std::wstring& target, const std::wstring& workingFolder,
                             const std::wstring& subFolder, const std::wstring& appUserModelId,
                             const std::wstring& activatorClsid) {
  std::wstring programs = ProgramsFolder();
  // Every path returns true. A missing programs folder, a refused sub-folder, or a failed link or
  // copy is only logged or skipped.
  if (programs.empty()) return true;
  if (!subFolder.empty()) {
    // The sub-folder comes from a manifest: it stays below the programs folder.
    if (!IsRelativePathBelow(subFolder)) {
      LogDebug(L"Start menu folder refused, not a relative folder: %s", subFolder.c_str());
      return true;
    }
    programs = PathJoin(programs, subFolder);
    if (programs.empty()) return true;
    // Created before the copy, because CopyFileW does not create missing folders.
    CreateFolderTree(programs);
  }
  std::wstring staged = CreateShellLink(StagingFolder(), name, target, workingFolder, appUserModelId, activatorClsid);
  if (staged.empty()) return true;
  std::wstring placed = PathJoin(programs, name + L".lnk");
  // FALSE lets CopyFileW overwrite an existing link of the same name.
  if (placed.empty() || !::CopyFileW(staged.c_str(), placed.c_str(), FALSE))
    LogDebug(L"Failed to copy the shortcut %s to %s", staged.c_str(), placed.c_str());
  ::DeleteFileW(staged.c_str());
  return true;
}

bool CreateInternetShortcut(const std::wstring& name, const std::wstring& url, const std::wstring& iconFile) {
  if (!UsableName(name)) return false;
  ComPtr<IUniformResourceLocatorW> shortcut;
  if (FAILED(::CoCreateInstance(CLSID_InternetShortcut, nullptr, CLSCTX_INPROC_SERVER, IID_IUniformResourceLocatorW,
                                shortcut.receiveVoid()))) {
    LogDebug(L"Failed to create instance of CLSID_InternetShortcut");
    return false;
  }
  // GUESS_PROTOCOL lets the shell supply a scheme for a URL that has none; a URL it still rejects
  // gives false.
  if (FAILED(shortcut->SetURL(url.c_str(), IURL_SETURL_FL_GUESS_PROTOCOL))) {
    LogDebug(L"Failed to SetURL for internet short cut");
    return false;
  }
  std::wstring path = PathJoin(DesktopFolder(), name + L".url");
  if (path.empty()) return false;
  DeleteExisting(path);
  ComPtr<IPropertySetStorage> sets;
  // The icon properties are best effort: their write and commit results are ignored, and the file
  // is saved either way.
  if (SUCCEEDED(shortcut->QueryInterface(IID_IPropertySetStorage, sets.receiveVoid()))) {
    ComPtr<IPropertyStorage> properties;
    if (SUCCEEDED(sets->Open(FMTID_Intshcut, STGM_READWRITE, properties.receive()))) {
      PROPSPEC specs[2] = {};
      specs[0].ulKind = PRSPEC_PROPID;
      specs[0].propid = PID_IS_ICONFILE;
      specs[1].ulKind = PRSPEC_PROPID;
      specs[1].propid = PID_IS_ICONINDEX;
      PROPVARIANT values[2] = {};
      values[0].vt = VT_LPWSTR;
      // The value points into iconFile without a copy, which is why values is never passed to
      // PropVariantClear.
      values[0].pwszVal = const_cast<wchar_t*>(iconFile.c_str());
      values[1].vt = VT_I2;
      // Icon index 0 selects the first icon in iconFile.
      values[1].iVal = 0;
      properties->WriteMultiple(2, specs, values, 0);
      properties->Commit(STGC_DEFAULT);
    }
  }
  ComPtr<IPersistFile> file;
  if (FAILED(shortcut->QueryInterface(IID_IPersistFile, file.receiveVoid()))) {
    LogDebug(L"Failed to query interface IID_IPersistFile");
  } else if (FAILED(file->Save(path.c_str(), TRUE))) {
    LogDebug(L"Failed to save internet short cut");
  }
  // Once the URL is accepted the result is true, even when the save fails and is only logged.
  return true;
}

namespace {

bool IsBelow(const std::wstring& path, const std::wstring& folder) {
  // The trailing separator keeps a sibling such as C:\App2 from counting as below C:\App. The
  // length test requires at least one character after it, so the folder itself never matches.
  return !folder.empty() && path.size() > folder.size() + 1 && StartsWithNoCase(path, folder + L"\\");
}

std::wstring LinkTarget(const std::wstring& linkPath) {
  ComPtr<IShellLinkW> link;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.receiveVoid())))
    return {};
  ComPtr<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.receiveVoid())) ||
      FAILED(file->Load(linkPath.c_str(), STGM_READ)))
    return {};
  wchar_t target[MAX_PATH] = {};
  // SLGP_RAWPATH gives the stored path without expanding environment variables. It goes through
  // FullPath, as RemoveShortcutsInto does with the product folder, so both compare alike.
  if (FAILED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH))) return {};
  return FullPath(target);
}

// An internet shortcut is an INI file; its icon is the only local path it holds.
std::wstring InternetShortcutIcon(const std::wstring& path) {
  wchar_t icon[MAX_PATH] = {};
  ::GetPrivateProfileStringW(L"InternetShortcut", L"IconFile", L"", icon, MAX_PATH, path.c_str());
  // An absent IconFile gives empty, which IsBelow never accepts.
  return icon[0] ? FullPath(icon) : std::wstring();
}

bool RemoveShortcut(const std::wstring& path) {
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!::DeleteFileW(path.c_str())) return false;
  LogDebug(L"Removed the shortcut %s", path.c_str());
  return true;
}

// depth counts this level: 1 scans no sub-folders, and the 4 used for the Start menu reaches three
// levels down. The result includes links removed in sub-folders.
int RemoveLinksIn(const std::wstring& folder, const std::wstring& productFolder, int depth, bool internetToo) {
  int removed = 0;
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(::FindFirstFileW(PathJoin(folder, L"*").c_str(), &data));
  if (!find) return 0;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = PathJoin(folder, name);
    if (path.empty()) continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Reparse points are skipped so that junctions and links are not followed out of the folder
      // tree.
      if (depth <= 1 || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
      int inside = RemoveLinksIn(path, productFolder, depth - 1, false);
      removed += inside;
      // A sub-folder that held only this product's links goes with them.
      if (inside > 0 && ::RemoveDirectoryW(path.c_str())) LogDebug(L"Removed the empty folder %s", path.c_str());
    } else if (EndsWithNoCase(name, L".lnk")) {
      // A link that cannot be read gives an empty target, so it is kept.
      if (IsBelow(LinkTarget(path), productFolder) && RemoveShortcut(path)) ++removed;
    } else if (internetToo && EndsWithNoCase(name, L".url")) {
      if (IsBelow(InternetShortcutIcon(path), productFolder) && RemoveShortcut(path)) ++removed;
    }
  } while (::FindNextFileW(find.get(), &data));
  return removed;
}

}  // namespace

int RemoveShortcutsInto(const std::wstring& productFolder) {
  // Trailing backslashes are trimmed, but never below a drive root. A path of three characters or
  // fewer, such as C:\, removes nothing, so a root folder cannot make every link match.
  std::wstring folder = FullPath(productFolder);
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  if (folder.size() <= 3) return 0;
  int removed = 0;
  const std::wstring desktop = DesktopFolder();
  // Only the desktop level itself is scanned, and only there are .url files considered; the
  // programs folder gets four levels of .lnk files.
  if (!desktop.empty()) removed += RemoveLinksIn(desktop, folder, 1, true);
  const std::wstring programs = ProgramsFolder();
  if (!programs.empty()) removed += RemoveLinksIn(programs, folder, 4, false);
  return removed;
}
