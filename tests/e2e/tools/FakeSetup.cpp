// fake-setup.exe: stands in for a product's setup program. It appends its command line to
// "<its own path>.log", waits when given "/sleep:<ms>", and exits with "/exit:<code>" (0 by
// default), so that tests see exactly what a setup received and choose what it answers.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  int exitCode = 0;
  DWORD sleepMs = 0;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a.rfind(L"/exit:", 0) == 0) exitCode = _wtoi(a.c_str() + 6);
    if (a.rfind(L"/sleep:", 0) == 0) sleepMs = static_cast<DWORD>(_wtoi(a.c_str() + 7));
  }
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring logPath = std::wstring(self) + L".log";
  if (FILE* log = _wfopen(logPath.c_str(), L"a, ccs=UTF-8")) {
    std::fwprintf(log, L"%ls\n", GetCommandLineW());
    std::fclose(log);
  }
  if (sleepMs) Sleep(sleepMs);
  return exitCode;
}
