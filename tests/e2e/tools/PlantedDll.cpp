// A DLL that someone planted beside the installer under the name of a system DLL. When a process
// loads it, it leaves "<its own file name>.loaded" in the folder named by TAVO_PLANTED_MARKER.
// It exports the one function the control program imports from version.dll.
#include <windows.h>

#include <string>

namespace {

void LeaveMarker(HMODULE self) {
  wchar_t folder[MAX_PATH] = {};
  if (!GetEnvironmentVariableW(L"TAVO_PLANTED_MARKER", folder, MAX_PATH)) return;
  wchar_t path[MAX_PATH] = {};
  if (!GetModuleFileNameW(self, path, MAX_PATH)) return;
  const wchar_t* name = wcsrchr(path, L'\\');
  std::wstring marker = std::wstring(folder) + L"\\" + (name ? name + 1 : path) + L".loaded";
  HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) LeaveMarker(instance);
  return TRUE;
}

extern "C" __declspec(dllexport) DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR, LPDWORD handle) {
  if (handle) *handle = 0;
  return 0;
}
