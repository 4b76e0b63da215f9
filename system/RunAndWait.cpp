// Running scripts and programs hidden through the shell and waiting for their exit codes.
#include <windows.h>
#include <shellapi.h>

#include <atomic>

#include "common/InstallLog.h"
#include "common/UniqueHandle.h"
#include "system/FileHelpers.h"

namespace {

constexpr DWORD kDefaultWaitLimitMs = 180000;
std::atomic<DWORD> g_waitLimitMs{kDefaultWaitLimitMs};

// Starts through the shell, waits up to the limit, and reads the exit code even after a timed-out
// wait: the process is then left running and reads as STILL_ACTIVE.
int ShellRunAndWait(const wchar_t* verb, const std::wstring& file, const std::wstring& parameters) {
  // The shell may hand the start to extensions that need COM; a thread that already chose its
  // apartment keeps it (the call then fails harmlessly and is not undone).
  ScopedCom com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb;
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&info) || !info.hProcess) return -1;
  UniqueHandle process(info.hProcess);
  ::WaitForSingleObject(process.get(), ProcessWaitLimit());
  DWORD exitCode = 0;
  if (!::GetExitCodeProcess(process.get(), &exitCode)) return -1;
  return static_cast<int>(exitCode);
}

}  // namespace

void SetProcessWaitLimitForTesting(DWORD milliseconds) {
  g_waitLimitMs = milliseconds == 0 ? kDefaultWaitLimitMs : milliseconds;
}

DWORD ProcessWaitLimit() { return g_waitLimitMs; }

int RunScript(const std::wstring& script, const std::wstring& arguments) {
  // cmd /c strips the outer quotes and keeps the quoted script path intact.
  return ShellRunAndWait(L"open", L"cmd.exe", L"/c \"\"" + script + L"\" " + arguments + L"\"");
}

int RunProgram(const std::wstring& program, const std::wstring& arguments) {
  return ShellRunAndWait(nullptr, program, arguments);
}

int RunCommand(const std::wstring& command, DWORD waitMs) {
  ScopedCom com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring parameters = L"/c \"" + command + L"\"";
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = L"cmd.exe";
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&info)) {
    LogInfo(L"ShellExecuteEx Failed, cmd: %s, ErrorCode=%d", command.c_str(), static_cast<int>(::GetLastError()));
    return -1;
  }
  UniqueHandle process(info.hProcess);
  DWORD exitCode = static_cast<DWORD>(-1);
  if (process && waitMs) ::WaitForSingleObject(process.get(), waitMs);
  if (process) ::GetExitCodeProcess(process.get(), &exitCode);
  LogInfo(L"run cmd: %s, ret: %d", command.c_str(), static_cast<int>(exitCode));
  return static_cast<int>(exitCode);
}
