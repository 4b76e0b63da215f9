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

std::wstring Expanded(const nlohmann::json& item, const char* key, const VariableTable& variables) {
  std::wstring text;
  ItemExpanded(item, key, variables, text);
  return text;
}

}  // namespace

bool handleRegisterType(const nlohmann::json& document, bool uninstall, const VariableTable& variables) {
  const nlohmann::json* section = ConfigSection(document, "registertype");
  if (!section) return true;
  LogInfo(L"start to work on handleRegisterType");
  for (const nlohmann::json& item : *section) {
    std::vector<std::wstring> extensions = ItemTexts(item, "extensions", nullptr);
    if (extensions.empty()) continue;
    std::wstring prekey = Expanded(item, "prekey", variables);
    std::wstring postkey = Expanded(item, "postkey", variables);
    std::wstring program = Expanded(item, "path", variables);
    for (const std::wstring& extension : extensions) {
      std::wstring fileType = prekey + extension + L"." + postkey;
      if (!uninstall) {
        RunCommand(L"ftype " + fileType + L"=\"" + program + L"\" \"%1\"", false);
        RunCommand(L"assoc " + extension + L"=\"" + fileType + L"\"", false);
      } else {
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
    if (ItemFlag(item, "64bitosonly") && !Is64BitWindows()) continue;
    bool removeFile = uninstall && ItemFlag(item, "removefile");
    if (!StartComRegistration(path, !uninstall, removeFile ? kUnregisterWaitMs : 0)) {
      LogInfo(L"failed to regsvr32 %s, install: %d", path.c_str(), uninstall ? 0 : 1);
    }
    if (!removeFile) continue;
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
    if (FileExists(path) && ItemFlag(item, "restartexplorer") && !RestartExplorer()) return false;
  }
  return true;
}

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
    if (!uninstall) {
      RunCommand(L"sc create " + name + L" binPath= \"" + Expanded(item, "binpath", variables) + L"\"", true);
      RunCommand(L"sc config " + name + L" DisplayName= \"" + Expanded(item, "displayname", variables) + L"\"", true);
      RunCommand(L"sc config " + name + L" start= " + Expanded(item, "starttype", variables), true);
      RunCommand(L"sc description " + name + L" \"" + Expanded(item, "description", variables) + L"\"", true);
      RunCommand(L"net Start " + name, true);
    } else {
      RunCommand(L"net stop " + name, true);
      RunCommand(L"sc delete " + name, true);
    }
  }
  return true;
}
