#include "system/WindowsInfo.h"

#include <windows.h>

bool Is64BitWindows() {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  // Looked up once: the function is missing on the oldest 32-bit systems.
  static const IsWow64ProcessFn isWow64Process = reinterpret_cast<IsWow64ProcessFn>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "IsWow64Process"));
  if (!isWow64Process) return false;
  BOOL wow64 = FALSE;
  return isWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

std::wstring WindowsVersionText() {
  // RtlGetVersion reports the true version whatever the calling module's manifest declares.
  RTL_OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
  auto rtlGetVersion =
      reinterpret_cast<RtlGetVersionFn>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"));
  if (!rtlGetVersion || rtlGetVersion(&info) != 0) {
    OSVERSIONINFOW fallback = {};
    fallback.dwOSVersionInfoSize = sizeof(fallback);
    if (!::GetVersionExW(&fallback)) return L"6";
    info.dwMajorVersion = fallback.dwMajorVersion;
    info.dwMinorVersion = fallback.dwMinorVersion;
  }
  if (info.dwMajorVersion >= 10) return L"10";
  if (info.dwMajorVersion == 6) {
    if (info.dwMinorVersion == 3) return L"8.1";
    if (info.dwMinorVersion == 2) return L"8";
    if (info.dwMinorVersion == 1) return L"7";
  }
  return L"6";
}

bool IsWindowsAtLeast(int major, int minor, int servicePackMajor) {
  OSVERSIONINFOEXW wanted = {};
  wanted.dwOSVersionInfoSize = sizeof(wanted);
  wanted.dwMajorVersion = static_cast<DWORD>(major);
  wanted.dwMinorVersion = static_cast<DWORD>(minor);
  wanted.wServicePackMajor = static_cast<WORD>(servicePackMajor);
  DWORDLONG mask = 0;
  mask = ::VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = ::VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = ::VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return ::VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}
