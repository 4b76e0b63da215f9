#include "system/DelayImports.h"

#include <windows.h>

// Kept apart from the rest of the program's code (it is linked into its own library, with the
// generated stubs): everything here may only use kernel32, which is always loaded.

namespace {

struct DelayImportRecord {
  void* volatile* slot;
  const char* name;
  const wchar_t* dll;
};

volatile DelayImportFailureHandler g_failureHandler = nullptr;

}  // namespace

void SetDelayImportFailureHandler(DelayImportFailureHandler handler) {
  g_failureHandler = handler;
}

// Called by the stubs with the stack of the first call still in place: loads the DLL from the
// system folder, looks the function up and stores it where later calls find it at once. Two
// threads may race to the same function: both store the same address.
extern "C" void* __stdcall TavoResolveDelayImport(const DelayImportRecord* record) {
  DWORD lastError = ::GetLastError();
  HMODULE module = ::LoadLibraryExW(record->dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    // Windows 7 without the update that brought the flag: the full path in the system folder.
    wchar_t path[MAX_PATH];
    UINT length = ::GetSystemDirectoryW(path, MAX_PATH - 32);
    if (length > 0 && length < MAX_PATH - 32 && ::lstrlenW(record->dll) < 30) {
      ::lstrcatW(path, L"\\");
      ::lstrcatW(path, record->dll);
      module = ::LoadLibraryExW(path, nullptr, 0);
    }
  }
  FARPROC function = module ? ::GetProcAddress(module, record->name) : nullptr;
  if (!function) {
    if (DelayImportFailureHandler handler = g_failureHandler) handler(record->dll, record->name);
    ::ExitProcess(kDelayImportFailureExitCode);
  }
  void* address = reinterpret_cast<void*>(function);
  ::InterlockedExchangePointer(const_cast<void**>(record->slot), address);
  ::SetLastError(lastError);
  return address;
}
