// The running processes by their main module's name, and ending one of them.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct RunningProcess {
  DWORD id = 0;
  std::wstring moduleName;  // base name of the process's first module, e.g. "player.exe"
};

// At most `maxCount` process ids are examined; processes whose module cannot be read (other
// sessions, protected ones, 64-bit ones from this 32-bit process) are left out.
std::vector<RunningProcess> ListRunningProcesses(size_t maxCount);

// Terminates the process with `exitCode` and waits up to `waitMs` for it to end. False when it
// could not be opened or terminated.
bool TerminateProcessAndWait(DWORD id, UINT exitCode, DWORD waitMs);
