// The "beforeinstall", "afterinstall", "beforeuninstall" and "afteruninstall" sections: commands
// that run around the other handlers, and the MSI removal they can ask for.
#include <windows.h>

#include <atomic>

#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "common/PathUtil.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "configpack/ConfigHandlers.h"
#include "configpack/ConfigItem.h"
#include "system/FileHelpers.h"
#include "system/RunningProcesses.h"
#include "system/WindowsInfo.h"

namespace {

// Caps how many running processes one "taskkill" item looks at.
constexpr size_t kMaxProcessesExamined = 2048;
constexpr DWORD kTerminateWaitMs = 1000;
constexpr size_t kMaxUninstallCommand = 259;
const wchar_t kUninstallRoot[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Atomic, so a test thread can set the flag while another reads it.
std::atomic<bool> g_withoutSse4ForTesting{false};

void KillProcesses(const std::vector<std::wstring>& names) {
  // Compared against each listed process so the installer never ends itself.
  DWORD self = ::GetCurrentProcessId();
  for (const RunningProcess& process : ListRunningProcesses(kMaxProcessesExamined)) {
    // Ending the installer itself would abandon the installation half done.
    if (process.id == self) continue;
    for (const std::wstring& name : names) {
      // Exact comparison: "App.exe" does not match "app.exe". The inner loop breaks after the
      // first match, so each process is terminated at most once.
      if (process.moduleName != name) continue;  // letter case counts
      LogDebug(L"Terminal Tavo Application = %s", name.c_str());
      TerminateProcessAndWait(process.id, 0, kTerminateWaitMs);
      break;
    }
  }
}

void RemoveFiles(const std::vector<std::wstring>& paths) {
  for (const std::wstring& path : paths) {
    // Each path goes through IsSafeToDelete first; a refused path is logged and skipped, and the
    // others still run.
    if (!IsSafeToDelete(path)) {
      LogInfo(L"refusing to remove %s", path.c_str());
      continue;
    }
    // Folders are removed whole through DeleteTree. Files first lose their attributes because
    // DeleteFileW fails on a read-only file.
    if (FolderExists(path)) {
      DeleteTree(path);
    } else {
      ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(path.c_str());
    }
  }
}

void RegisterServers(const std::vector<std::wstring>& paths) {
  for (const std::wstring& path : paths) {
    // Files that are missing are skipped without a log line; only a failed registration start is
    // logged.
    if (!FileExists(path)) continue;
    if (!StartComRegistration(path, true)) LogInfo(L"failed to regsvr32 %s", path.c_str());
  }
}

void CopyRuntimeFiles(const nlohmann::json& item, const std::vector<std::wstring>& sources,
                      const VariableTable& variables) {
  // Copies happen only on a processor without SSE4, or when tests force that case through
  // SetProcessorWithoutSse4ForTesting.
  if (!g_withoutSse4ForTesting && ProcessorHasSse4()) return;
  std::vector<std::wstring> targets = ItemTexts(item, "todata", &variables);
  // "data" sources and "todata" targets pair by index. ItemTexts drops empty strings, so the
  // counts compared are those of non-empty entries. For example, two sources and one target: the
  // mismatch is logged and nothing is copied.
  if (targets.size() != sources.size()) {
    LogInfo(L"invalid checkfrsdk item");
    return;
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    // FALSE lets the copy overwrite an existing target; a missing source is skipped.
    if (FileExists(sources[i])) ::CopyFileW(sources[i].c_str(), targets[i].c_str(), FALSE);
  }
}

// A braced GUID: "{" 8-4-4-4-12 hex digits "}".
bool IsProductCode(const std::wstring& text) {
  // Layout of the 38 units: '{' at 0, hex digits at 1-8, 10-13, 15-18, 20-23 and 25-36, dashes at
  // 9, 14, 19 and 24, and '}' at 37.
  if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
  for (size_t i = 1; i < 37; ++i) {
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    wchar_t c = text[i];
    bool hex = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
    if (dash ? c != L'-' : !hex) return false;
  }
  return true;
}

// The first uninstall entry whose DisplayName is `name` and that has a quiet or plain
// uninstall command; empty when none.
std::wstring UninstallCommandByName(const std::wstring& name) {
  UniqueRegKey root = OpenRegKey(HKEY_LOCAL_MACHINE, kUninstallRoot, KEY_READ);
  if (!root) return {};
  for (DWORD index = 0;; ++index) {
    wchar_t subKey[256] = {};
    // RegEnumKeyExW overwrites `length` with the name's size, so it is reset to the buffer size on
    // every pass.
    DWORD length = 256;
    LONG status = ::RegEnumKeyExW(root.get(), index, subKey, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return {};
    // A subkey that cannot be read, such as a name too long for the buffer, is skipped, and
    // enumeration goes on with the next index.
    if (status != ERROR_SUCCESS) continue;
    UniqueRegKey entry = OpenRegKey(root.get(), subKey, KEY_READ);
    std::wstring displayName;
    if (!entry || !ReadRegString(entry.get(), L"DisplayName", displayName) || displayName != name) continue;
    std::wstring command;
    // The quiet command is preferred; the plain one is the fallback when the quiet one is missing
    // or empty.
    if (ReadRegString(entry.get(), L"QuietUninstallString", command) && !command.empty()) return command;
    if (ReadRegString(entry.get(), L"UninstallString", command) && !command.empty()) return command;
  }
}

// Splits "MsiExec.exe /X{...}" (the program possibly quoted or with a folder) into the program
// and the rest. False when the program is not msiexec: an uninstall entry is writable by other
// setups, and anything else named there would run elevated.
bool SplitMsiexecCommand(const std::wstring& command, std::wstring& arguments) {
  size_t start = command.find_first_not_of(L' ');
  if (start == std::wstring::npos) return false;
  std::wstring program;
  size_t end;
  // A quoted program ends at the closing quote; `end` moves past it so the arguments start right
  // after. For `"C:\x\MsiExec.exe" /I{...}`, the program is C:\x\MsiExec.exe and the arguments are
  // ` /I{...}`.
  if (command[start] == L'"') {
    end = command.find(L'"', start + 1);
    if (end == std::wstring::npos) return false;
    program = command.substr(start + 1, end - start - 1);
    ++end;
  } else {
    end = command.find(L' ', start);
    if (end == std::wstring::npos) end = command.size();
    program = command.substr(start, end - start);
  }
  // The leaf is the part after the last backslash or slash, or the whole program when there is
  // neither.
  std::wstring leaf = program.substr(program.find_last_of(L"\\/") == std::wstring::npos
                                         ? 0
                                         : program.find_last_of(L"\\/") + 1);
  if (!EqualsNoCase(leaf, L"msiexec.exe") && !EqualsNoCase(leaf, L"msiexec")) return false;
  // The arguments keep their leading space, which separates them from the quoted system-folder
  // path that uninstallMSI puts in front.
  arguments = command.substr(end);
  return true;
}

int RunAndWaitForever(const std::wstring& commandLine) {
  // CreateProcessW may write into its command-line buffer, so it gets a writable copy.
  std::wstring mutableLine = commandLine;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!::CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return -1;
  }
  UniqueHandle process(info.hProcess);
  // Both returned handles are owned so that the thread handle, though unused, is closed as well.
  UniqueHandle thread(info.hThread);
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD exitCode = 0;
  // -1 also stands for a failure to start, so the logged exit code cannot tell that apart from a
  // process that returned -1.
  if (!::GetExitCodeProcess(process.get(), &exitCode)) return -1;
  return static_cast<int>(exitCode);
}

}  // namespace

void SetProcessorWithoutSse4ForTesting(bool withoutSse4) { g_withoutSse4ForTesting = withoutSse4; }

void uninstallMSI(const std::wstring& text) {
  std::wstring command;
  // Text starting with '{' is treated only as a product code; anything else is looked up as a
  // DisplayName.
  if (!text.empty() && text.front() == L'{') {
    if (!IsProductCode(text)) {
      LogInfo(L"uninstallMSI %s, not a product code", text.c_str());
      return;
    }
    command = FormatWide(L"MsiExec.exe /X%s /quiet", text.c_str());
  } else {
    command = UninstallCommandByName(text);
    if (command.empty()) return;
  }
  std::wstring arguments;
  if (!SplitMsiexecCommand(command, arguments)) {
    LogInfo(L"Cannot find uninstall string including MsiExec.exe, ");
    return;
  }
  // Uninstall entries usually hold the modify form "MsiExec.exe /I{code}"; run quietly, that
  // would repair the product instead of removing it.
  size_t option = arguments.find_first_not_of(L' ');
  // Switches the first option from /I or /i to /X. For example, " /I{code}" becomes " /X{code}".
  if (option != std::wstring::npos && option + 1 < arguments.size() && arguments[option] == L'/' &&
      (arguments[option + 1] == L'I' || arguments[option + 1] == L'i')) {
    arguments[option + 1] = L'X';
  }
  // The search is case-sensitive and looks at the whole command, so a program path containing
  // "/quiet" also counts. When the option is added, it goes to both `command`, for the length
  // check, and `arguments`, which is run.
  if (command.find(L"/quiet") == std::wstring::npos) {
    command = FormatWide(L"%s /quiet", command.c_str());
    arguments += L" /quiet";
  }
  // A cut command line would be another command.
  if (command.size() > kMaxUninstallCommand) {
    LogInfo(L"uninstallMSI %s, command too long", text.c_str());
    return;
  }
  // msiexec is started from the system folder, never found through the search path (which
  // begins with the installer's own folder).
  wchar_t system[MAX_PATH] = {};
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  // Only the parsed arguments are kept; the program named in the command is replaced by the quoted
  // msiexec.exe of the system folder, giving `"<system>\msiexec.exe" /X{code} /quiet`.
  std::wstring commandLine = L"\"" + std::wstring(system, n) + L"\\msiexec.exe\"" + arguments;
  LogDebug(L"uninstallMSI command: %s", commandLine.c_str());
  // Blocks until msiexec exits, however long that takes.
  int exitCode = RunAndWaitForever(commandLine);
  LogInfo(L"uninstallMSI %s, exit code: %d", text.c_str(), exitCode);
}

bool handleBeforeOrAfterCmds(const nlohmann::json& document, const std::string& sectionName,
                             const VariableTable& variables) {
  const nlohmann::json* section = ConfigSection(document, sectionName.c_str());
  // A missing section, or one that is not an array, counts as nothing to do.
  if (!section) return true;
  LogInfo(L"start to work on handleBeforeOrAfterCmds, keyName: %s", Utf8ToWide(sectionName).c_str());
  for (const nlohmann::json& item : *section) {
    std::wstring name;
    // Items without a string "name" are skipped, and unknown names fall through every branch
    // without a log line.
    if (!ItemText(item, "name", name)) continue;
    std::vector<std::wstring> data = ItemTexts(item, "data", &variables);
    if (EqualsNoCase(name, L"taskkill")) {
      KillProcesses(data);
    } else if (EqualsNoCase(name, L"fileremove")) {
      RemoveFiles(data);
    } else if (EqualsNoCase(name, L"regsvr32")) {
      RegisterServers(data);
    } else if (EqualsNoCase(name, L"uninstallmsi")) {
      for (const std::wstring& entry : data) uninstallMSI(entry);
    } else if (EqualsNoCase(name, L"cmd")) {
      for (const std::wstring& entry : data) RunCommand(entry, true);
    } else if (EqualsNoCase(name, L"checkfrsdk")) {
      CopyRuntimeFiles(item, data, variables);
    }
  }
  // Always true; individual command failures are only logged.
  return true;
}
