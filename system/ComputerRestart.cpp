#include "system/ComputerRestart.h"

#include <mutex>

#include "common/UniqueHandle.h"

namespace {

std::mutex g_rebootLock;
std::function<BOOL(UINT, DWORD)> g_rebootCall;

BOOL Reboot(UINT flags, DWORD reason) {
  std::lock_guard<std::mutex> lock(g_rebootLock);
  return g_rebootCall ? g_rebootCall(flags, reason) : ::ExitWindowsEx(flags, reason);
}

}  // namespace

void SetRebootCallForTesting(std::function<BOOL(UINT flags, DWORD reason)> call) {
  std::lock_guard<std::mutex> lock(g_rebootLock);
  g_rebootCall = std::move(call);
}

void RestartComputer() {
  UniqueHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.receive())) return;
  TOKEN_PRIVILEGES privileges{};
  if (!::LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) return;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  ::AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
  // AdjustTokenPrivileges succeeds even when it could not enable the privilege; only the error
  // code tells.
  if (::GetLastError() != ERROR_SUCCESS) return;
  // No force flag: programs with unsaved work may still refuse.
  Reboot(EWX_REBOOT, SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_INSTALLATION);
}
