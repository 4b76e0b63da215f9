/*
 * Writes a description of the machine to the run's log as debug lines. LogSystemDescription calls
 * the line writers in a fixed order: Windows version, memory, user, domain, installer file,
 * processor, graphics and process list. Each writer works on its own, so a failure gives an empty
 * or missing line instead of an error. netapi32 and dxgi are loaded from the system folder only
 * when needed, their functions are looked up by name through Export, and UniqueLibrary frees them
 * again.
 */
#include "telemetry/SystemDescription.h"

#include <windows.h>
#include <cpuid.h>
#include <dsrole.h>
#include <dxgi.h>
#include <tlhelp32.h>

#include <cstring>
#include <memory>
#include <type_traits>

#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "system/FileHelpers.h"
#include "system/WindowsInfo.h"

namespace {

// dxgi.dll and netapi32.dll are not among the KnownDLLs: they are loaded from the system folder
// only, by name, when the description is written, so nothing planted beside the installer
// is ever loaded in their place.
HMODULE SystemLibrary(const wchar_t* name) { return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

struct LibraryFreer {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using UniqueLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryFreer>;

template <typename Fn>
Fn Export(HMODULE module, const char* name) {
  // GetProcAddress returns a generic FARPROC, so the result is cast through void* to the requested
  // type. A missing export gives null.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

void LogWindowsLine() {
  OSVERSIONINFOW version = {};
  // The size field must be set before the call. If the call fails, the zeroed fields are logged.
  version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ::GetVersionExW(&version);
#pragma GCC diagnostic pop
  LogDebug(L"OS Version:%d.%d BuildNumber:%d 64bitOS:%d", static_cast<int>(version.dwMajorVersion),
           static_cast<int>(version.dwMinorVersion), static_cast<int>(version.dwBuildNumber), Is64BitWindows() ? 1 : 0);
}

void LogMemoryLine() {
  // The extended call: the plain one stops at 4 GiB in a 32-bit process.
  MEMORYSTATUSEX memory = {};
  memory.dwLength = sizeof(memory);
  ::GlobalMemoryStatusEx(&memory);
  // Shifting by 20 turns bytes into MiB, so 8589934592 bytes become 8192.
  LogDebug(L"Memory Size:%d %s", static_cast<int>(memory.ullTotalPhys >> 20), L"M");
}

void LogUserLine() {
  // 257 holds the longest user name (UNLEN, 256) plus its terminator. A failed call logs an empty
  // name.
  wchar_t user[257] = {};
  DWORD size = ARRAYSIZE(user);
  if (!::GetUserNameW(user, &size)) user[0] = L'\0';
  LogDebug(L"Current User: %s", user);
}

void LogDomainLine() {
  UniqueLibrary netapi(SystemLibrary(L"netapi32.dll"));
  if (!netapi) return;
  using GetInfoFn = DWORD(WINAPI*)(LPCWSTR, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL, PBYTE*);
  using FreeFn = VOID(WINAPI*)(PVOID);
  auto getInfo = Export<GetInfoFn>(netapi.get(), "DsRoleGetPrimaryDomainInformation");
  auto freeInfo = Export<FreeFn>(netapi.get(), "DsRoleFreeMemory");
  // Both exports are required, because the information buffer must be freed with DsRoleFreeMemory.
  if (!getInfo || !freeInfo) return;
  PBYTE buffer = nullptr;
  if (getInfo(nullptr, DsRolePrimaryDomainInfoBasic, &buffer) != ERROR_SUCCESS || !buffer) return;
  auto* info = reinterpret_cast<DSROLE_PRIMARY_DOMAIN_INFO_BASIC*>(buffer);
  // DomainNameDns can be null, for example on a machine outside a domain, and is then logged as
  // empty.
  LogDebug(L"Current Domin: %s", info->DomainNameDns ? info->DomainNameDns : L"");
  freeInfo(buffer);
}

void LogInstallerLines() {
  const std::wstring self = ExecutablePath();
  // When the executable's path is unknown, neither the installer line nor the ini line is written.
  if (self.empty() || !FileExists(self)) return;
  LogDebug(L"Installer version:%s, filePath:%s", FileVersionText(self).c_str(), self.c_str());
  const std::wstring folder = SplitParentLeaf(self).first;
  LogDebug(L"ini file version:%s", FileVersionText(PathJoin(folder, L"TavoInstaller.ini")).c_str());
}

void LogProcessList() {
  // A process id of 0 with TH32CS_SNAPPROCESS captures every process in the system.
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    LogDebug(L"CreateToolhelp32Snapshot Failed\n");
    return;
  }
  LogDebug(L"====================================================Process List"
           L"====================================================");
  PROCESSENTRY32W entry = {};
  // dwSize must be set before Process32FirstW, or the enumeration fails.
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    // Writes one line per process: the executable name, process id, thread count and parent id.
    LogDebug(L"Thread-Name:%ls  Thread-ID:%d  Thread-Count:%d Parent-ID:%d", entry.szExeFile,
             static_cast<int>(entry.th32ProcessID), static_cast<int>(entry.cntThreads),
             static_cast<int>(entry.th32ParentProcessID));
  }
  LogDebug(L"====================================================Process List End"
           L"================================================\n");
}

}  // namespace

std::wstring ProcessorBrand() {
  unsigned int a = 0, b = 0, c = 0, d = 0;
  // Leaf 0x80000000 returns the highest extended leaf in eax. The brand text needs leaves up to
  // 0x80000004.
  if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000004u) return std::wstring();
  // Three leaves of 16 bytes fill 48 bytes, and the 49th byte stays zero as the terminator.
  char brand[49] = {};
  for (unsigned int leaf = 0; leaf < 3; ++leaf) {
    unsigned int regs[4] = {};
    __get_cpuid(0x80000002u + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
    std::memcpy(brand + 16 * leaf, regs, sizeof(regs));
  }
  return AnsiToWide(brand);
}

std::wstring GraphicsDescription() {
  UniqueLibrary dxgi(SystemLibrary(L"dxgi.dll"));
  if (!dxgi) return std::wstring();
  using CreateFn = HRESULT(WINAPI*)(REFIID, void**);
  auto create = Export<CreateFn>(dxgi.get(), "CreateDXGIFactory");
  IDXGIFactory* factory = nullptr;
  if (!create || FAILED(create(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory))) || !factory)
    return std::wstring();
  int count = 0;
  IDXGIAdapter* adapter = nullptr;
  IDXGIAdapter* first = nullptr;
  // Every adapter is enumerated so that they can be counted, but only the first, index 0, is kept.
  // The others are released at once. A null adapter also ends the loop.
  while (factory->EnumAdapters(static_cast<UINT>(count), &adapter) != DXGI_ERROR_NOT_FOUND) {
    if (!adapter) break;
    if (count == 0) {
      first = adapter;
    } else {
      adapter->Release();
    }
    adapter = nullptr;
    ++count;
  }
  std::wstring text = FormatWide(L"adapter num:%d\n", count);
  if (first) {
    DXGI_ADAPTER_DESC desc = {};
    if (SUCCEEDED(first->GetDesc(&desc))) {
      // Setting the last character to zero bounds the description even if it fills the whole
      // array.
      desc.Description[ARRAYSIZE(desc.Description) - 1] = L'\0';
      text += FormatWide(L"Description:%s\n", desc.Description);
      text += FormatWide(L"Device ID:%d\n", static_cast<int>(desc.DeviceId));
      // Shared system memory is shown in MiB, shifted by 20 like the memory line.
      text += FormatWide(L"Memory:%d M\n", static_cast<int>(desc.SharedSystemMemory >> 20));
      text += L"\n\n";
    }
    first->Release();
  }
  factory->Release();
  return text;
}

void LogSystemDescription() {
  LogWindowsLine();
  LogMemoryLine();
  LogUserLine();
  LogDomainLine();
  LogInstallerLines();
  // The processor and graphics lines are written even when their text is empty.
  LogDebug(L"OS CPU Info:%s", ProcessorBrand().c_str());
  LogDebug(L"OS GPU Info:%s", GraphicsDescription().c_str());
  LogProcessList();
}
