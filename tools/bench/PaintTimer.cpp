// Times a program's cold start to its first painted window: starts it, watches for a visible
// top-level window of the process with the given title that has nothing left to paint (no
// update region, for it and for its visible children), prints the milliseconds and ends the
// process.
//   paint-timer.exe <title> <program> [arguments...]
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct Search {
  DWORD pid;
  const wchar_t* title;
  HWND found = nullptr;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->pid || !IsWindowVisible(window)) return TRUE;
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  if (lstrcmpW(text, search->title) != 0) return TRUE;
  search->found = window;
  return FALSE;
}

BOOL CALLBACK ChildPending(HWND child, LPARAM param) {
  if (IsWindowVisible(child) && GetUpdateRect(child, nullptr, FALSE)) {
    *reinterpret_cast<bool*>(param) = true;
    return FALSE;
  }
  return TRUE;
}

bool Painted(HWND window) {
  if (GetUpdateRect(window, nullptr, FALSE)) return false;
  bool pending = false;
  EnumChildWindows(window, ChildPending, reinterpret_cast<LPARAM>(&pending));
  return !pending;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fwprintf(stderr, L"usage: paint-timer.exe <title> <program> [arguments...]\n");
    return 2;
  }
  std::wstring commandLine = L"\"" + std::wstring(argv[2]) + L"\"";
  for (int i = 3; i < argc; ++i) commandLine += L" \"" + std::wstring(argv[i]) + L"\"";
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    fwprintf(stderr, L"cannot start %ls (%lu)\n", argv[2], GetLastError());
    return 1;
  }
  double ms = -1;
  Search search{process.dwProcessId, argv[1]};
  for (;;) {
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) break;
    if (!search.found) EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found && Painted(search.found)) {
      QueryPerformanceCounter(&now);
      ms = static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
      break;
    }
    QueryPerformanceCounter(&now);
    if (now.QuadPart - start.QuadPart > frequency.QuadPart * 60) break;
    Sleep(1);
  }
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (ms < 0) {
    fwprintf(stderr, L"no painted window titled \"%ls\"\n", argv[1]);
    return 1;
  }
  wprintf(L"%.1f\n", ms);
  return 0;
}
