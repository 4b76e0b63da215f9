// Registering an archive-installed product with Windows: its uninstall entry (with this
// installer's permanent copy as the uninstaller) and the installer's own bookkeeping keys, which
// map install locations to uninstall ids. Also the readers of those entries.
#pragma once
#include <string>

struct UninstallRegistration {
  std::wstring uninstallId;      // names the entry
  std::wstring displayName;      // controlPanelName, or DisplayName when that is empty
  std::wstring installLocation;  // the folder the product went into
  std::wstring createdParent;    // the outermost folder above it that the installation made, if any
  std::wstring mainFilePath;     // the main file as found, or the checkVersionFile text
  bool mainItem = false;         // the product's main action, not a sub-action
  bool createUninstallEntry = false;
  bool multiFolder = false;      // several actions share the entry
  bool vlItem = false;           // belongs to the suite's VL variant
};

// Writes the entry and the bookkeeping, and keeps the permanent uninstaller up to date.
// Failures are silent: the installation does not depend on them.
void AddUninstallThreadProc(const UninstallRegistration& registration);

// An id that names exactly one key below the uninstall root and can stand in double quotes:
// not empty, no backslash, no double quote.
bool IsUsableUninstallId(const std::wstring& id);

// HKLM key path of an uninstall entry ("SOFTWARE\...\Uninstall\<id>").
std::wstring UninstallEntryKey(const std::wstring& uninstallId);
// <InstallerFolder>\TavoInstaller.exe, the uninstaller every entry names.
std::wstring UninstallerPath();

// The entry's "InstallLocation"; empty when absent or unreadable.
std::wstring InstallLocationOf(const std::wstring& uninstallId);
// The entry's "CreatedParentFolder": the outermost folder above the install location that an
// installation made; empty when absent or unreadable.
std::wstring CreatedParentFolderOf(const std::wstring& uninstallId);
// True when the entry's "MultiFolder" is exactly "1".
bool IsMultiFolderEntry(const std::wstring& uninstallId);
// The third reader, the uninstall id registered for a location, is UninstallIdForFolder
// (manifest/ActionText.h): the action-text parser below this layer needs it.
