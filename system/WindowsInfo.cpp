/*
 * Answers questions about the running Windows and processor through functions looked up at run
 * time, version checks and CPUID. The only state kept is one cached function pointer.
 */
#include "system/WindowsInfo.h"

#include <windows.h>
#include <cpuid.h>

#include <cstring>

bool Is64BitWindows() {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  // Looked up once: the function is missing on the oldest 32-bit systems.
  static const IsWow64ProcessFn isWow64Process = reinterpret_cast<IsWow64ProcessFn>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "IsWow64Process"));
  // Without IsWow64Process the system is taken to be 32-bit.
  if (!isWow64Process) return false;
  BOOL wow64 = FALSE;
  // True only when the call succeeds and reports that this process runs under WOW64.
  return isWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

std::wstring WindowsVersionText() {
  // RtlGetVersion reports the true version whatever the calling module's manifest declares.
  RTL_OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
  auto rtlGetVersion =
      reinterpret_cast<RtlGetVersionFn>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"));
  // A missing or failing RtlGetVersion (non-zero status) falls back to GetVersionExW, which may
  // report a lower version to programs without a compatibility manifest. If that fails too, the
  // answer is "6".
  if (!rtlGetVersion || rtlGetVersion(&info) != 0) {
    OSVERSIONINFOW fallback = {};
    fallback.dwOSVersionInfoSize = sizeof(fallback);
    if (!::GetVersionExW(&fallback)) return L"6";
    info.dwMajorVersion = fallback.dwMajorVersion;
    info.dwMinorVersion = fallback.dwMinorVersion;
  }
  // 10 and above give "10", 6.3 "8.1", 6.2 "8" and 6.1 "7"; 6.0 and anything else give "6".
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
  // VerifyVersionInfoW compares the fields in order, so a higher major already passes: asking for
  // 6.1 on 10.0 is true although minor 0 is below 1.
  return ::VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

bool ProcessorHasSse4() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return false;
  // Leaf 0 returns the 12-byte vendor string in EBX, EDX, ECX order; the 13th byte stays zero to
  // end it.
  char vendor[13] = {};
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  unsigned int maxLeaf = eax;
  // Leaf 1 is read only when leaf 0 reports it. Either SSE4.1 or SSE4.2 in its ECX suffices.
  if (maxLeaf >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    constexpr unsigned int kSse41 = 1u << 19, kSse42 = 1u << 20;
    if (ecx & (kSse41 | kSse42)) return true;
  }
  // SSE4a is tested only on AMD, in ECX of extended leaf 0x80000001; __get_cpuid returns false
  // when that leaf is beyond the processor's range.
  if (std::strcmp(vendor, "AuthenticAMD") == 0 && __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) {
    constexpr unsigned int kSse4a = 1u << 6;
    if (ecx & kSse4a) return true;
  }
  return false;
}
