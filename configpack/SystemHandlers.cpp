// The "registertype", "regsvr32", "firewall" and "service" sections. For each item the
// installing and the undoing form stand side by side.
#include <windows.h>

#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "configpack/ConfigHandlers.h"
#include "configpack/ConfigItem.h"
#include "configpack/FirewallRules.h"
#include "system/DesktopLaunch.h"
#include "system/FileHelpers.h"
#include "system/WindowsInfo.h"

namespace {

// How long an unregistration may take before its file is deleted: deleting it while regsvr32
// is still loading it would leave the registration behind.
constexpr DWORD kUnregisterWaitMs = 30000;

// The result of ItemExpanded is dropped, so callers cannot tell an absent key from an empty value.
std::wstring Expanded(const nlohmann::json& item, const char* key, const VariableTable& variables) {
  std::wstring text;
  ItemExpanded(item, key, variables, text);
  return text;
}

// The values go into cmd.exe lines that run elevated. Outside double quotes cmd reads & | < > ^
// as operators, inside them only a double quote counts (it ends the quoted part), and a line
// break ends the command anywhere. A value that could add a command of its own is refused.
bool FitsCommandLine(const wchar_t* section, const wchar_t* key, const std::wstring& value, bool quoted) {
  // Example: "a&b" passes as a quoted value but is refused unquoted, and "a\"b" is refused in both
  // forms.
  if (value.find_first_of(quoted ? L"\"\r\n" : L"&|<>^\"\r\n") == std::wstring::npos) return true;
  LogInfo(quoted ? L"find one invalid %s item, its %s may not hold a double quote or a line break: %s"
                 : L"find one invalid %s item, its %s may not hold & | < > ^, a double quote or a line break: %s",
          section, key, value.c_str());
  return false;
}

}  // namespace

bool handleRegisterType(const nlohmann::json& document, bool uninstall, const VariableTable& variables) {
  const nlohmann::json* section = ConfigSection(document, "registertype");
  if (!section) return true;
  LogInfo(L"start to work on handleRegisterType");
  for (const nlohmann::json& item : *section) {
    std::vector<std::wstring> extensions = ItemTexts(item, "extensions", nullptr);
    // Items without extensions are skipped without a log line.
    if (extensions.empty()) continue;
    std::wstring prekey = Expanded(item, "prekey", variables);
    std::wstring postkey = Expanded(item, "postkey", variables);
    std::wstring program = Expanded(item, "path", variables);
    // One bad value skips the whole item, while a bad extension skips only that extension.
    if (!FitsCommandLine(L"registertype", L"prekey", prekey, false) ||
        !FitsCommandLine(L"registertype", L"postkey", postkey, false) ||
        !FitsCommandLine(L"registertype", L"path", program, true))
      continue;
    for (const std::wstring& extension : extensions) {
      if (!FitsCommandLine(L"registertype", L"extension", extension, false)) continue;
      // The file type is prekey + extension + "." + postkey, e.g. "App", "txt" and "1" give
      // "Apptxt.1".
      std::wstring fileType = prekey + extension + L"." + postkey;
      if (!uninstall) {
        // In an ftype command, "%1" stands for the file being opened.
        RunCommand(L"ftype " + fileType + L"=\"" + program + L"\" \"%1\"", false);
        RunCommand(L"assoc " + extension + L"=\"" + fileType + L"\"", false);
      } else {
        // Assigning nothing after "=" clears the file type's command, and the assoc line below
        // clears the extension's association.
        RunCommand(L"ftype " + fileType + L"=", false);
        RunCommand(L"assoc " + extension + L"=", false);
      }
    }
  }
  return true;
}

bool handleRegsvr32(const nlohmann::json& document, bool uninstall, const VariableTable& variables) {
  const nlohmann::json* section = ConfigSection(document, "regsvr32");
  if (!section) return true;
  LogInfo(L"start to work on handleRegsvr32");
  for (const nlohmann::json& item : *section) {
    std::wstring path;
    if (!ItemExpanded(item, "path", variables, path)) continue;
    if (path.empty()) {
      LogInfo(L"find one invalid regsvr32 item, no path");
      continue;
    }
    // Items marked 64bitosonly are skipped on 32-bit Windows, on install and uninstall alike.
    if (ItemFlag(item, "64bitosonly") && !Is64BitWindows()) continue;
    bool removeFile = uninstall && ItemFlag(item, "removefile");
    // The wait is asked for only when the file is deleted afterwards; otherwise 0 is passed. A
    // failed start is only logged.
    if (!StartComRegistration(path, !uninstall, removeFile ? kUnregisterWaitMs : 0)) {
      LogInfo(L"failed to regsvr32 %s, install: %d", path.c_str(), uninstall ? 0 : 1);
    }
    // Only an uninstall item marked removefile deletes its file. Its attributes are reset first so
    // that a read-only file can be deleted too.
    if (!removeFile) continue;
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
    // When the file is still there after the delete and the item asks for it, Explorer is
    // restarted. A failed restart is the only false return, and it skips the remaining items.
    if (FileExists(path) && ItemFlag(item, "restartexplorer") && !RestartExplorer()) return false;
  }
  return true;
}

// Name and path must both be present and non-empty, even on uninstall, where only the name is
// used. The add and remove results are not checked, so this always returns true.
bool handleFireWall(const nlohmann::json& document, bool uninstall, const VariableTable& variables) {
  const nlohmann::json* section = ConfigSection(document, "firewall");
  if (!section) return true;
  LogInfo(L"start to work on handleFireWall");
  for (const nlohmann::json& item : *section) {
    std::wstring name, path;
    if (!ItemExpanded(item, "name", variables, name) || !ItemExpanded(item, "path", variables, path)) continue;
    if (name.empty()) {
      LogInfo(L"find one invalid netsh item, no name");
      continue;
    }
    if (path.empty()) {
      LogInfo(L"find one invalid netsh item, no path");
      continue;
    }
    if (!uninstall) {
      AddApplicationToFirewallExceptionList(name, path);
    } else {
      RemoveApplicationToFirewallExceptionList(name);
    }
  }
  return true;
}

// Install creates the service first, then sets its display name, start type and description, then
// starts it. Uninstall stops the service before deleting it.
bool handleService(const nlohmann::json& document, bool uninstall, const VariableTable& variables) {
  const nlohmann::json* section = ConfigSection(document, "service");
  if (!section) return true;
  LogInfo(L"start to work on handleService");
  for (const nlohmann::json& item : *section) {
    std::wstring name = Expanded(item, "servicename", variables);
    if (name.empty()) {
      LogInfo(L"find one invalid service item, no name");
      continue;
    }
    // The name goes unquoted into every command, so it is checked with the stricter rule.
    if (!FitsCommandLine(L"service", L"servicename", name, false)) continue;
    if (!uninstall) {
      const std::wstring binPath = Expanded(item, "binpath", variables);
      const std::wstring displayName = Expanded(item, "displayname", variables);
      const std::wstring startType = Expanded(item, "starttype", variables);
      const std::wstring description = Expanded(item, "description", variables);
      // Each value is checked by how it is placed in its command: starttype follows "start="
      // unquoted, and the others sit inside double quotes.
      if (!FitsCommandLine(L"service", L"binpath", binPath, true) ||
          !FitsCommandLine(L"service", L"displayname", displayName, true) ||
          !FitsCommandLine(L"service", L"starttype", startType, false) ||
          !FitsCommandLine(L"service", L"description", description, true))
        continue;
      RunCommand(L"sc create " + name + L" binPath= \"" + binPath + L"\"", true);
      RunCommand(L"sc config " + name + L" DisplayName= \"" + displayName + L"\"", true);
      RunCommand(L"sc config " + name + L" start= " + startType, true);
      RunCommand(L"sc description " + name + L" \"" + description + L"\"", true);
      RunCommand(L"net Start " + name, true);
    } else {
      RunCommand(L"net stop " + name, true);
      RunCommand(L"sc delete " + name, true);
    }
  }
  return true;
}
