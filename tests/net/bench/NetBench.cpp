// Throughput and memory of one download through the request engine, for
// tools/testserver/benchmark.sh (not a test).
//   net_bench.exe wininet <url> <output file>
//   net_bench.exe curl <url> <output file> <proxy host:port>
// "curl" gives the download an explicit proxy (so the engine takes the libcurl road first) and
// makes the same proxy the LAN proxy that the libcurl road uses. Prints one JSON line.
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/InstallLog.h"
#include "common/TextConvert.h"
#include "engine/TransferOwner.h"
#include "net/ProxyResolver.h"

namespace {

constexpr UINT kDone = WM_APP + 1;
constexpr UINT kFailed = WM_APP + 2;

class BenchOwner : public CTransferOwner {
 public:
  BenchOwner() {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = Proc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TavoNetBench";
    ::RegisterClassExW(&windowClass);
    window_ = ::CreateWindowExW(0, L"TavoNetBench", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~BenchOwner() override { ::DestroyWindow(window_); }
  int outcome = 0;  // 1 done, 2 failed
  WPARAM status = 0;

 protected:
  HWND TransferOwnerWindow() const override { return window_; }
  void ShowTransferProgress(int) override {}

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* owner = reinterpret_cast<BenchOwner*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (owner && message == WM_TIMER && wParam == kTransferTimerId) {
      owner->TransferTimer();
      return 0;
    }
    if (owner && (message == kDone || message == kFailed)) {
      owner->outcome = message == kDone ? 1 : 2;
      owner->status = wParam;
      return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  HWND window_ = nullptr;
};

SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof(counters);
  ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof(counters));
  // Wine fills PagefileUsage (the private commit) but not PrivateUsage.
  return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

// The benchmark's proxy settings stay in a private key, not in the prefix's user settings.
void UseLanProxy(const std::wstring& proxy) {
  HKEY sandbox = nullptr;
  ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\TavoNetBench", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                    nullptr, &sandbox, nullptr);
  ::RegOverridePredefKey(HKEY_CURRENT_USER, sandbox);
  // Under a volatile key every subkey must be volatile too: a lasting one is refused, and the
  // engine would then find no proxy and go direct, unnoticed.
  HKEY settings = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                        nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &settings, nullptr) != ERROR_SUCCESS) {
    std::fprintf(stderr, "net_bench: cannot set the LAN proxy\n");
    std::exit(2);
  }
  DWORD enable = 1;
  ::RegSetValueExW(settings, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof(enable));
  ::RegSetValueExW(settings, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(proxy.c_str()),
                   static_cast<DWORD>((proxy.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(settings);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4 || (std::wstring(argv[1]) == L"curl" && argc < 5)) {
    std::fprintf(stderr, "usage: net_bench wininet|curl <url> <output file> [proxy host:port]\n");
    return 2;
  }
  const std::wstring mode = argv[1];
  HttpRequestSpec spec;
  spec.url = argv[2];
  spec.task.kind = TransferKind::ComponentFile;
  spec.task.filePath = argv[3];
  spec.task.successMessage = kDone;
  spec.task.failureMessage = kFailed;
  spec.task.notify = true;
  spec.task.fileHandle = ::CreateFileW(argv[3], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mode == L"curl") {
    const std::wstring proxy = argv[4];
    UseLanProxy(proxy);
    spec.proxyHost = proxy.substr(0, proxy.find(L':'));
    spec.proxyPort = _wtoi(proxy.c_str() + proxy.find(L':') + 1);
  }

  // Profiling aid: NET_BENCH_BUFFER_MIB=<n> lets the receive buffer hold n MiB (drain asked at a
  // quarter), to see how much the hand-over to the owner thread costs.
  if (const char* mib = std::getenv("NET_BENCH_BUFFER_MIB")) {
    const size_t limit = static_cast<size_t>(std::atoi(mib)) << 20;
    if (limit != 0) HttpRequestManager::SetReceiveBufferLimits(limit / 4, limit);
  }
  // NET_BENCH_LOG=<folder> keeps the engine's log of the run there (which road, which proxy).
  if (const wchar_t* folder = _wgetenv(L"NET_BENCH_LOG")) InstallLog::OpenLogFile(folder);
  BenchOwner owner;
  const SIZE_T baseline = PrivateBytes();
  SIZE_T peak = baseline;
  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  owner.SetCurrentDownloadRequest(owner.StartRequest(spec));
  ULONGLONG lastSample = 0;
  while (owner.outcome == 0) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    // Sampled every 20 ms: the query itself is not free and must not slow the download.
    const ULONGLONG now = ::GetTickCount64();
    if (now - lastSample >= 20) {
      lastSample = now;
      const SIZE_T used = PrivateBytes();
      if (used > peak) peak = used;
    }
  }
  const SIZE_T atEnd = PrivateBytes();
  if (atEnd > peak) peak = atEnd;
  ::QueryPerformanceCounter(&end);
  WIN32_FILE_ATTRIBUTE_DATA attributes = {};
  ::GetFileAttributesExW(argv[3], GetFileExInfoStandard, &attributes);
  const unsigned long long size =
      (static_cast<unsigned long long>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
  const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  // The proxy the libcurl road read: empty means it went direct, which is not the road compared.
  std::printf("{\"mode\": \"%s\", \"ok\": %s, \"status\": %u, \"bytes\": %llu, \"seconds\": %.3f, "
              "\"baseline_private\": %lu, \"peak_private\": %lu, \"lan_proxy\": \"%s\"}\n",
              WideToUtf8(mode).c_str(), owner.outcome == 1 ? "true" : "false", static_cast<unsigned>(owner.status),
              size, seconds, static_cast<unsigned long>(baseline), static_cast<unsigned long>(peak),
              LanProxyServer().c_str());
  return owner.outcome == 1 ? 0 : 1;
}
