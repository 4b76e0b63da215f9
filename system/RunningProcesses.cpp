/*
 * Lists running processes with their executable's base name, and ends a process by id. Each
 * process is opened by id with only the access rights its calls need, and a scoped handle closes
 * it on every return.
 */
#include "system/RunningProcesses.h"

#include <psapi.h>

#include "common/UniqueHandle.h"

std::vector<RunningProcess> ListRunningProcesses(size_t maxCount) {
  std::vector<DWORD> ids(maxCount);
  DWORD bytes = 0;
  std::vector<RunningProcess> result;
  if (maxCount == 0 || !::EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) {
    return result;
  }
  // EnumProcesses reports the bytes it wrote, and a full buffer drops any further ids, so at most
  // maxCount are examined.
  ids.resize(bytes / sizeof(DWORD));
  for (DWORD id : ids) {
    if (id == 0) continue;
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
    if (!process) continue;
    HMODULE module = nullptr;
    DWORD needed = 0;
    // With room for one module handle, EnumProcessModules yields the first module, which is the
    // process's executable.
    if (!::EnumProcessModules(process.get(), &module, sizeof(module), &needed)) continue;
    wchar_t name[MAX_PATH] = {};
    if (::GetModuleBaseNameW(process.get(), module, name, MAX_PATH) == 0) continue;
    result.push_back({id, name});
  }
  return result;
}

bool TerminateProcessAndWait(DWORD id, UINT exitCode, DWORD waitMs) {
  UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
  if (!process || !::TerminateProcess(process.get(), exitCode)) return false;
  ::WaitForSingleObject(process.get(), waitMs);
  // True once terminated, even when the wait timed out.
  return true;
}
