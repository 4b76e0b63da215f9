// Test tool: engine_sleeper <milliseconds> <exit code> [marker file]
// Sleeps, writes the marker file (so a test knows it has ended), and exits with the code.
#include <windows.h>

#include <cstdlib>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  DWORD sleep = argc > 1 ? static_cast<DWORD>(_wtoi(argv[1])) : 0;
  int code = argc > 2 ? _wtoi(argv[2]) : 0;
  ::Sleep(sleep);
  if (argc > 3) {
    HANDLE marker = ::CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (marker != INVALID_HANDLE_VALUE) ::CloseHandle(marker);
  }
  return code;
}
