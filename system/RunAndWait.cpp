// Running scripts, programs and commands through the shell, hidden, and reading their exit codes.
#include <windows.h>
#include <shellapi.h>

#include <atomic>

#include "common/InstallLog.h"
#include "common/UniqueHandle.h"
#include "system/FileHelpers.h"
#include "system/SystemPrograms.h"

namespace {

constexpr DWORD kDefaultWaitLimitMs = 180000;
constexpr DWORD kCommandWaitLimitMs = 30000;
std::atomic<DWORD> g_waitLimitMs{kDefaultWaitLimitMs};

// Starts through the shell. The process handle (empty when the shell started nothing it could
// hand back) or false with the system error in `error`.
bool ShellStart(const wchar_t* verb, const std::wstring& file, const std::wstring& parameters, int show,
                UniqueHandle& process, DWORD& error, const std::wstring& directory = std::wstring()) {
  // The shell may hand the start to extensions that need COM; a thread that already chose its
  // apartment keeps it (the call then fails harmlessly and is not undone).
  ScopedCom com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb;
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = show;
  info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
  if (!::ShellExecuteExW(&info)) {
    error = ::GetLastError();
    return false;
  }
  process.reset(info.hProcess);
  return true;
}

// Waits up to the limit and reads the exit code even after a timed-out wait: the process is
// then left running and reads as STILL_ACTIVE.
int WaitForExitCode(const UniqueHandle& process, DWORD limitMs) {
  if (!process) return -1;
  ::WaitForSingleObject(process.get(), limitMs);
  DWORD exitCode = 0;
  if (!::GetExitCodeProcess(process.get(), &exitCode)) return -1;
  return static_cast<int>(exitCode);
}

int ShellRunAndWait(const wchar_t* verb, const std::wstring& file, const std::wstring& parameters) {
  UniqueHandle process;
  DWORD error = 0;
  if (!ShellStart(verb, file, parameters, SW_HIDE, process, error)) return -1;
  return WaitForExitCode(process, ProcessWaitLimit());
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

int RunCommand(const std::wstring& command, bool wait) {
  std::wstring parameters = L"/c \"" + command + L"\"";
  UniqueHandle process;
  DWORD error = 0;
  // cmd looks for a command's program in its current folder before PATH: start it in the
  // system folder, so that a "sc.exe" planted beside the installer is never the one that runs.
  const std::wstring cmd = SystemProgramPath(L"cmd.exe");
  if (!ShellStart(L"open", cmd, parameters, SW_HIDE, process, error, SplitParentLeaf(cmd).first)) {
    LogInfo(L"ShellExecuteEx Failed, cmd: %s, ErrorCode=%d", parameters.c_str(), static_cast<int>(error));
    return -1;
  }
  if (!wait) {
    // Not waited for, so no exit code to log; the start itself is what a reader needs to see.
    LogDebug(L"start cmd: %s", parameters.c_str());
    return 1;
  }
  int exitCode = WaitForExitCode(process, kCommandWaitLimitMs);
  LogInfo(L"run cmd: %s, ret: %d", parameters.c_str(), exitCode);
  return exitCode;
}

bool StartComRegistration(const std::wstring& path, bool registering, DWORD waitMs) {
  if (path.empty()) return false;
  std::wstring parameters = (registering ? L"/s \"" : L"/u /s \"") + path + L"\"";
  UniqueHandle process;
  DWORD error = 0;
  if (!ShellStart(L"runas", SystemProgramPath(L"regsvr32.exe"), parameters, SW_SHOWNORMAL, process, error)) return false;
  LogDebug(L"start regsvr32 %s", parameters.c_str());
  if (waitMs > 0 && process) ::WaitForSingleObject(process.get(), waitMs);
  return true;
}
