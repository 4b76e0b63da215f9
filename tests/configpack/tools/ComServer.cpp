// Test COM server: registers its class under HKCR\CLSID the way an in-process server does, so
// that tests can watch regsvr32 register and unregister it.
#include <windows.h>
#include <objbase.h>
#include <olectl.h>

#include <string>

namespace {

// The registry path below HKEY_CLASSES_ROOT that registration creates and unregistration removes;
// registration adds the InprocServer32 subkey under it.
const wchar_t kClassKey[] = L"CLSID\\{7C1B5E2A-4D3F-4A8B-9E61-0F2D3C4B5A69}";
HMODULE g_module = nullptr;

}  // namespace

// Keeps this DLL's own handle, so that registration records the DLL's path and not that of the
// process that loaded it.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllRegisterServer() {
  wchar_t path[MAX_PATH] = {};
  // n is the path's length without its terminator, so the default value is written as (n + 1) wide
  // characters. sizeof(L"Apartment") likewise counts ten wide characters including the terminator.
  DWORD n = ::GetModuleFileNameW(g_module, path, MAX_PATH);
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, (std::wstring(kClassKey) + L"\\InprocServer32").c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), (n + 1) * sizeof(wchar_t));
  ::RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"Apartment"),
                   sizeof(L"Apartment"));
  ::RegCloseKey(key);
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllUnregisterServer() {
  LONG status = ::RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey);
  ::RegDeleteKeyW(HKEY_CLASSES_ROOT, kClassKey);
  // Only the tree deletion's status decides the result. A key that is already absent counts as
  // success.
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

// No class object is ever handed out; the out pointer is cleared first when one is given.
extern "C" __declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID, REFIID, void** out) {
  if (out) *out = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() { return S_OK; }
