// Running scripts and programs hidden through the shell and waiting for their exit codes.
#include <windows.h>
#include <shellapi.h>

#include <atomic>

#include "common/UniqueHandle.h"
#include "system/FileHelpers.h"
#include "system/SystemPrograms.h"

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
  std::wstring cmd = SystemProgramPath(L"cmd.exe");
  if (cmd.empty()) return -1;
  return ShellRunAndWait(L"open", cmd, L"/c \"\"" + script + L"\" " + arguments + L"\"");
}

int RunProgram(const std::wstring& program, const std::wstring& arguments) {
  return ShellRunAndWait(nullptr, program, arguments);
}
