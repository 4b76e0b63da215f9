// Shell links (.lnk) on the all-users desktop and Start menu, and internet shortcuts (.url) on
// the all-users desktop, made through the shell's COM objects. The caller's thread has COM
// initialised. An existing shortcut of the same name is replaced. Failures are logged and
// give an empty path or false; nothing else is reported.
#pragma once
#include <string>

// The shell folders the shortcuts go to; tests point them at scratch folders. An empty
// override restores the shell's folder.
struct ShortcutFolders {
  std::wstring desktop;       // all-users desktop
  std::wstring programs;      // all-users Start-menu programs folder
  std::wstring staging;       // where Start-menu links are made before they are copied
};
void SetShortcutFoldersForTesting(const ShortcutFolders& folders);

// The one-line description of a suite product in the UI language; empty for other names.
std::wstring ShortcutDescription(const std::wstring& name);

// Makes "<folder>\<name>.lnk" pointing at `target`, started in `workingFolder`, with the
// product's description and, when given, the AppUserModelID and toast activator. Returns the
// link's path, or empty (an empty folder or a name that is not a plain file name make nothing).
std::wstring CreateShellLink(const std::wstring& folder, const std::wstring& name, const std::wstring& target,
                             const std::wstring& workingFolder, const std::wstring& appUserModelId,
                             const std::wstring& activatorClsid);

// A link on the all-users desktop. Returns its path or empty.
std::wstring CreateDesktopShortcut(const std::wstring& name, const std::wstring& target,
                                   const std::wstring& workingFolder);

// A link in the all-users Start-menu programs folder (and `subFolder` below it, created when
// missing). The link is made in the staging folder and copied into place, so that the shell
// sees it complete with its AppUserModelID. Always true: a missing link is only logged.
bool CreateStartMenuShortcut(const std::wstring& name, const std::wstring& target, const std::wstring& workingFolder,
                             const std::wstring& subFolder, const std::wstring& appUserModelId,
                             const std::wstring& activatorClsid);

// "<desktop>\<name>.url" opening `url`, with `iconFile` (icon index 0) when given. False when
// the shortcut object cannot be made or the URL is refused.
bool CreateInternetShortcut(const std::wstring& name, const std::wstring& url, const std::wstring& iconFile);

// Removes the shortcuts a product's installation made, which point into its folder: links on
// the all-users desktop and in the all-users Start menu (and its sub-folders, which go too when
// that leaves them empty) whose target lies below `productFolder`, and internet shortcuts on the
// desktop whose icon lies below it. Returns how many were removed. The caller has COM.
int RemoveShortcutsInto(const std::wstring& productFolder);
