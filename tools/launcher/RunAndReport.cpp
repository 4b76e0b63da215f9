// run-and-report.exe <program> [arguments...]
// Starts a Windows program, waits for it and prints its full exit code ("exit code: -1"),
// which `wine` itself would cut to 8 bits, and then the time from its start to its end ("run
// time: 1.234 s"; the benchmarks read it). Returns 0 when the program could be run.
#include <windows.h>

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
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::QueryPerformanceCounter(&ended);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  std::printf("exit code: %d\n", static_cast<int>(code));
  std::printf("run time: %.3f s\n", static_cast<double>(ended.QuadPart - started.QuadPart) / frequency.QuadPart);
  return 0;
}
