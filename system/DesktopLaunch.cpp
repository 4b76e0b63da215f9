#include "system/DesktopLaunch.h"

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <wtsapi32.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "common/PathUtil.h"
#include "common/RunSettings.h"
#include "common/StringUtil.h"
#include "common/UniqueHandle.h"
#include "system/LaunchRegistry.h"

namespace {

std::mutex g_shellProgramLock;
std::wstring g_shellProgram;

std::wstring ShellProgram() {
  std::lock_guard<std::mutex> lock(g_shellProgramLock);
  return g_shellProgram.empty() ? std::wstring(L"explorer.exe") : g_shellProgram;
}

std::wstring LeafName(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// The method-1 lines are meant for a console that watches the installer, not for its log.
void ConsoleLine(const std::wstring& text) {
  std::fputws((text + L"\n").c_str(), stdout);
  std::fflush(stdout);
}

// Ends every process whose executable is the shell program; true when one of them ended.
bool TerminateShellProcesses(const std::wstring& exeName) {
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  bool terminated = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    if (!EqualsNoCase(entry.szExeFile, exeName)) continue;
    UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
    if (process && ::TerminateProcess(process.get(), 0)) terminated = true;
  }
  return terminated;
}

bool StartShellAsSessionUser(DWORD sessionId, const std::wstring& program) {
  ConsoleLine(L"Trying method 1: CreateProcessAsUser...");
  UniqueHandle token;
  if (!::WTSQueryUserToken(sessionId, token.receive())) {
    ConsoleLine(L"WTSQueryUserToken failed, error code: " + std::to_wstring(::GetLastError()));
    UniqueHandle own;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ALL_ACCESS, own.receive())) {
      ConsoleLine(L"Unable to get current process token");
      return false;
    }
    // The copy must be assignable as a primary token and queryable, or the process creation
    // below fails and the next method never gets its turn for the right reason.
    const DWORD access = TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT |
                         TOKEN_ADJUST_SESSIONID;
    if (!::DuplicateTokenEx(own.get(), access, nullptr, SecurityDelegation, TokenPrimary, token.receive())) {
      ConsoleLine(L"Unable to duplicate user token");
      return false;
    }
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  wchar_t desktop[] = L"winsta0\\default";
  startup.lpDesktop = desktop;
  PROCESS_INFORMATION created{};
  if (!::CreateProcessAsUserW(token.get(), program.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &created)) {
    return false;
  }
  UniqueHandle process(created.hProcess), thread(created.hThread);
  return true;
}

bool StartShellByShellExecute(const std::wstring& program) {
  HINSTANCE result = ::ShellExecuteW(nullptr, L"open", program.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

bool StartShellByCreateProcess(const std::wstring& program) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(program.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &created))
    return false;
  UniqueHandle process(created.hProcess), thread(created.hThread);
  return true;
}

bool StartShellThroughCommandProcessor(const std::wstring& program) {
  return ::_wsystem((L"start " + program).c_str()) == 0;
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// Shell-executes `path` from this (elevated) process, shown normally.
void ShellExecuteElevated(const std::wstring& path, const std::wstring& parameters) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = path.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) LogError(L"ShellExecuteEx failed for %s, error: %d", path.c_str(), ::GetLastError());
}

// WinExec takes a narrow command line. A path that the system code page cannot hold exactly
// would name another file (or none), so it is not started.
void StartWithWinExec(const std::wstring& commandLine) {
  BOOL lossy = FALSE;
  int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, commandLine.c_str(), -1, nullptr, 0, nullptr, &lossy);
  if (size <= 0 || lossy) {
    LogError(L"WinExec skipped, the code page cannot hold: %s", commandLine.c_str());
    return;
  }
  std::string narrow(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, commandLine.c_str(), -1, narrow.data(), size, nullptr, nullptr);
  ::WinExec(narrow.c_str(), SW_SHOWNORMAL);
}

}  // namespace

void SetShellProgramForTesting(const std::wstring& program) {
  std::lock_guard<std::mutex> lock(g_shellProgramLock);
  g_shellProgram = program;
}

bool RestartExplorer() {
  DWORD sessionId = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &sessionId) || sessionId == 0) {
    LogInfo(L"Error: Unable to get user session ID");
    return false;
  }
  const std::wstring program = ShellProgram();
  if (TerminateShellProcesses(LeafName(program))) {
    // Give the old shell time to release the taskbar and tray before the new one claims them.
    ::Sleep(1000);
  } else {
    LogInfo(L"Explorer process not found or termination failed");
  }
  bool started = StartShellAsSessionUser(sessionId, program) || StartShellByShellExecute(program) ||
                 StartShellByCreateProcess(program) || StartShellThroughCommandProcessor(program);
  if (started) {
    LogInfo(L"Explorer restart completed!");
  } else {
    LogInfo(L"Explorer startup failed!");
    LogInfo(L"failed to restart explorer");
  }
  return true;
}

bool RunUnelevatedProcess(const std::wstring& commandLine) {
  DWORD shellProcessId = 0;
  HWND shell = ::GetShellWindow();
  if (shell) ::GetWindowThreadProcessId(shell, &shellProcessId);
  if (shellProcessId == 0) {
    LogError(L"Failed to GetWindowThreadProcessId. Error: %d", ::GetLastError());
    return false;
  }
  UniqueHandle token;
  UniqueHandle shellProcess(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, shellProcessId));
  if (shellProcess) {
    UniqueHandle shellToken;
    if (::OpenProcessToken(shellProcess.get(), TOKEN_DUPLICATE, shellToken.receive())) {
      const DWORD access = TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT |
                           TOKEN_ADJUST_SESSIONID;
      if (!::DuplicateTokenEx(shellToken.get(), access, nullptr, SecurityImpersonation, TokenPrimary,
                              token.receive())) {
        token.reset();
      }
    }
  }
  if (!token) {
    LogError(L"Failed to get token.");
    return false;
  }
  std::wstring line = commandLine;  // the call may write into its command line
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION created{};
  if (!::CreateProcessWithTokenW(token.get(), 0, nullptr, line.data(),
                                 CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup,
                                 &created)) {
    LogError(L"Failed to create process. Error: %d", ::GetLastError());
    return false;
  }
  UniqueHandle process(created.hProcess), thread(created.hThread);
  LogInfo(L"RunUnelevatedProcess successfully: %s", commandLine.c_str());
  return true;
}

std::wstring HandoffLaunchArguments(const std::wstring& appName, const std::wstring& usecaseId,
                                    const std::wstring& startApp) {
  return L"--ns-arguments={\\\"type\\\":\\\"open\\\",\\\"page\\\":\\\"open\\\",\\\"appid\\\":\\\"\\\",\\\"appName\\\":\\\"" +
         JsonCommandLineText(appName) + L"\\\",\\\"usecaseId\\\":\\\"" + JsonCommandLineText(usecaseId) +
         L"\\\",\\\"startApp\\\":\\\"" + JsonCommandLineText(startApp) + L"\\\"}";
}

std::wstring JsonCommandLineText(const std::wstring& value) {
  std::wstring out;
  for (wchar_t c : value) {
    if (c == L'"' || c == L'\\' || c == L' ' || c == L'\t' || c < 0x20 || c == 0x7F) {
      wchar_t escaped[8];
      std::swprintf(escaped, 8, L"\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

void LaunchApplication(const std::wstring& path) {
  if (path.empty() || !FileExists(path)) return;
  const RunSettings& settings = Settings();
  // The path is quoted: an unquoted "C:\Program Files\..." lets the system try "C:\Program.exe"
  // first.
  if (settings.handoffRead && path.find(L"TavoLauncher.exe") != std::wstring::npos) {
    std::wstring arguments = HandoffLaunchArguments(settings.appName, settings.usecaseId, settings.startApp);
    if (RunUnelevatedProcess(Quoted(path) + L" " + arguments)) return;
    ShellExecuteElevated(path, L"\"" + arguments + L"\"");
    return;
  }
  if (RunUnelevatedProcess(Quoted(path))) return;
  StartWithWinExec(Quoted(path));
}

void OpenUninstallCenter() {
  std::wstring path = ApplicationPathByLaunchId(kHubLaunchId);
  if (path.empty() || !FileExists(path)) return;
  const std::wstring arguments = L"--ns-arguments={\\\"type\\\":\\\"open\\\",\\\"path\\\":\\\"/manageaccount/toUninstall\\\"}";
  std::wstring commandLine = Quoted(path) + L" " + arguments;
  if (RunUnelevatedProcess(commandLine)) return;
  ShellExecuteElevated(path, arguments);
  LogError(L"RunUnelevatedProcess failed for uninstall link. cmd=%s", commandLine.c_str());
}
