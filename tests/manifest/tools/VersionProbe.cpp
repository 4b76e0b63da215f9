// Writes what this process learns about the Windows version to the file named by its argument,
// one answer per line: WindowsVersionText, IsWindowsAtLeast(6,1,1), IsWindowsAtLeast(6,1,2).
#include <windows.h>

#include <string>

#include "manifest/SystemChecks.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring text = WindowsVersionText() + L"\n" + (IsWindowsAtLeast(6, 1, 1) ? L"1" : L"0") + L"\n" +
                      (IsWindowsAtLeast(6, 1, 2) ? L"1" : L"0") + L"\n";
  HANDLE file = ::CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  BOOL ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
  ::CloseHandle(file);
  return ok ? 0 : 4;
}
