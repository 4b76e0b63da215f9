// run-and-report.exe <program> [arguments...]
// Starts a Windows program, waits for it and prints its full exit code ("exit code: -1"),
// which `wine` itself would cut to 8 bits, and then the time from its start to its end ("run
// time: 1.234 s"; the benchmarks read it), and the program's private memory: at its first sample,
// shortly after its start, and at its peak ("memory: 4.1 MiB first, 20.3 MiB peak"; 0 where
// Wine does not tell another process's counters). Returns 0 when the program could be run.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fwprintf(stderr, L"usage: run-and-report.exe <program> [arguments...]\n");
    return 2;
  }
  // Re-use our own command line after the first argument, so quoting stays exactly as given.
  std::wstring line = ::GetCommandLineW();
  size_t at = 0;
  bool quoted = false;
  for (; at < line.size(); ++at) {
    if (line[at] == L'"') quoted = !quoted;
    else if (!quoted && (line[at] == L' ' || line[at] == L'\t')) break;
  }
  while (at < line.size() && (line[at] == L' ' || line[at] == L'\t')) ++at;
  std::wstring child = line.substr(at);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  LARGE_INTEGER frequency{}, started{}, ended{};
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&started);
  if (!::CreateProcessW(nullptr, child.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::fwprintf(stderr, L"cannot start %ls (error %lu)\n", argv[1], ::GetLastError());
    return 1;
  }
  // Sampled every 20 ms while it runs: the counters of an ended process are gone.
  SIZE_T first = 0, peak = 0;
  auto sample = [&]() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    if (!::GetProcessMemoryInfo(process.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                sizeof(counters))) {
      return;
    }
    // Wine fills PagefileUsage (the private commit) but not PrivateUsage.
    const SIZE_T used = counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
    if (used == 0) return;
    if (first == 0) first = used;
    if (used > peak) peak = used;
  };
  while (::WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT) sample();
  ::QueryPerformanceCounter(&ended);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  std::printf("exit code: %d\n", static_cast<int>(code));
  std::printf("run time: %.3f s\n", static_cast<double>(ended.QuadPart - started.QuadPart) / frequency.QuadPart);
  std::printf("memory: %.1f MiB first, %.1f MiB peak\n", first / 1048576.0, peak / 1048576.0);
  return 0;
}
