// Imports version.dll the usual way: shows that the loader of the machine under test would take a
// planted version.dll from beside the exe (the installer must not).
#include <windows.h>

int wmain() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  DWORD ignored = 0;
  return static_cast<int>(GetFileVersionInfoSizeW(self, &ignored) > 0 ? 0 : 1);
}
