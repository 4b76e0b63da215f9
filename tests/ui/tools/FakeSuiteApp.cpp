// Stands in for a running suite application. Started with "/stop" or "/stopMediaServer" (the
// polite stop command) it appends that word to stop-commands.txt beside itself and ends;
// otherwise it runs until it is terminated.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc > 1) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring log(self);
    log = log.substr(0, log.find_last_of(L'\\') + 1) + L"stop-commands.txt";
    HANDLE file = ::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      std::string line;
      for (const wchar_t* c = argv[1]; *c; ++c) line += static_cast<char>(*c);
      line += "\n";
      DWORD written = 0;
      ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
      ::CloseHandle(file);
    }
    return 0;
  }
  ::Sleep(INFINITE);
  return 0;
}
