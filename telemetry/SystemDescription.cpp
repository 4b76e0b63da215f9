#include "telemetry/SystemDescription.h"

#include <windows.h>
#include <process.h>
#include <cpuid.h>
#include <dsrole.h>
#include <dxgi.h>
#include <tlhelp32.h>

#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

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
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

using Lines = std::vector<std::wstring>;

void AddWindowsLine(Lines& lines) {
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ::GetVersionExW(&version);
#pragma GCC diagnostic pop
  lines.push_back(FormatWide(L"OS Version:%d.%d BuildNumber:%d 64bitOS:%d", static_cast<int>(version.dwMajorVersion),
                             static_cast<int>(version.dwMinorVersion), static_cast<int>(version.dwBuildNumber),
                             Is64BitWindows() ? 1 : 0));
}

void AddMemoryLine(Lines& lines) {
  // The extended call: the plain one stops at 4 GiB in a 32-bit process.
  MEMORYSTATUSEX memory = {};
  memory.dwLength = sizeof(memory);
  ::GlobalMemoryStatusEx(&memory);
  lines.push_back(FormatWide(L"Memory Size:%d %s", static_cast<int>(memory.ullTotalPhys >> 20), L"M"));
}

void AddUserLine(Lines& lines) {
  wchar_t user[257] = {};
  DWORD size = ARRAYSIZE(user);
  if (!::GetUserNameW(user, &size)) user[0] = L'\0';
  lines.push_back(FormatWide(L"Current User: %s", user));
}

void AddDomainLine(Lines& lines) {
  UniqueLibrary netapi(SystemLibrary(L"netapi32.dll"));
  if (!netapi) return;
  using GetInfoFn = DWORD(WINAPI*)(LPCWSTR, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL, PBYTE*);
  using FreeFn = VOID(WINAPI*)(PVOID);
  auto getInfo = Export<GetInfoFn>(netapi.get(), "DsRoleGetPrimaryDomainInformation");
  auto freeInfo = Export<FreeFn>(netapi.get(), "DsRoleFreeMemory");
  if (!getInfo || !freeInfo) return;
  PBYTE buffer = nullptr;
  if (getInfo(nullptr, DsRolePrimaryDomainInfoBasic, &buffer) != ERROR_SUCCESS || !buffer) return;
  auto* info = reinterpret_cast<DSROLE_PRIMARY_DOMAIN_INFO_BASIC*>(buffer);
  lines.push_back(FormatWide(L"Current Domin: %s", info->DomainNameDns ? info->DomainNameDns : L""));
  freeInfo(buffer);
}

void AddInstallerLines(Lines& lines) {
  const std::wstring self = ExecutablePath();
  if (self.empty() || !FileExists(self)) return;
  lines.push_back(FormatWide(L"Installer version:%s, filePath:%s", FileVersionText(self).c_str(), self.c_str()));
  const std::wstring folder = SplitParentLeaf(self).first;
  lines.push_back(FormatWide(L"ini file version:%s", FileVersionText(PathJoin(folder, L"TavoInstaller.ini")).c_str()));
}

void AddProcessList(Lines& lines) {
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    lines.push_back(L"CreateToolhelp32Snapshot Failed\n");
    return;
  }
  lines.push_back(L"====================================================Process List"
                  L"====================================================");
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    lines.push_back(FormatWide(L"Thread-Name:%ls  Thread-ID:%d  Thread-Count:%d Parent-ID:%d", entry.szExeFile,
                               static_cast<int>(entry.th32ProcessID), static_cast<int>(entry.cntThreads),
                               static_cast<int>(entry.th32ParentProcessID)));
  }
  lines.push_back(L"====================================================Process List End"
                  L"================================================\n");
}

}  // namespace

std::wstring ProcessorBrand() {
  unsigned int a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000004u) return std::wstring();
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
      desc.Description[ARRAYSIZE(desc.Description) - 1] = L'\0';
      text += FormatWide(L"Description:%s\n", desc.Description);
      text += FormatWide(L"Device ID:%d\n", static_cast<int>(desc.DeviceId));
      text += FormatWide(L"Memory:%d M\n", static_cast<int>(desc.SharedSystemMemory >> 20));
      text += L"\n\n";
    }
    first->Release();
  }
  factory->Release();
  return text;
}

std::vector<std::wstring> SystemDescriptionLines() {
  Lines lines;
  AddWindowsLine(lines);
  AddMemoryLine(lines);
  AddUserLine(lines);
  AddDomainLine(lines);
  AddInstallerLines(lines);
  lines.push_back(L"OS CPU Info:" + ProcessorBrand());
  lines.push_back(L"OS GPU Info:" + GraphicsDescription());
  AddProcessList(lines);
  return lines;
}

void LogSystemDescription() { LogSystemDescriptionLines(SystemDescriptionLines()); }

void LogSystemDescriptionLines(const std::vector<std::wstring>& lines) {
  for (const std::wstring& line : lines) LogDebug(L"%s", line.c_str());
}

namespace {

using SharedLines = std::shared_ptr<std::vector<std::wstring>>;

unsigned __stdcall GatherDescription(void* param) {
  std::unique_ptr<SharedLines> lines(static_cast<SharedLines*>(param));
  **lines = SystemDescriptionLines();
  return 0;
}

}  // namespace

void SystemDescriptionAhead::Start() {
  if (thread_) return;
  auto lines = std::make_shared<std::vector<std::wstring>>();
  auto* param = new SharedLines(lines);
  thread_.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, GatherDescription, param, 0, nullptr)));
  if (!thread_) {
    delete param;
    return;
  }
  lines_ = std::move(lines);
}

void SystemDescriptionAhead::Log() {
  std::vector<std::wstring> lines;
  if (thread_ && ::WaitForSingleObject(thread_.get(), kWaitMs) == WAIT_OBJECT_0) {
    lines = std::move(*lines_);
  } else if (thread_) {
    // The thread keeps its own share of the work and may end whenever it can.
    LogError(L"The machine description was not ready within %lu seconds; it is left out.", kWaitMs / 1000);
  } else {
    lines = SystemDescriptionLines();
  }
  thread_.reset();
  lines_.reset();
  LogSystemDescriptionLines(lines);
}
