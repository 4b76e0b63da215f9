// Bare WinINet download timing: one InternetReadFile loop with nothing else in the process, to
// tell what Wine's WinINet itself allows from what the request engine adds (not a test).
//   wininet_bare.exe <url> <output file|-> <read bytes>
// Prints {"bytes": N, "seconds": S, "ok": true|false} on one line.
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: wininet_bare.exe <url> <output file|-> <read bytes>\n");
    return 2;
  }
  const DWORD chunk = static_cast<DWORD>(_wtoi(argv[3]));
  if (chunk == 0) return 2;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (argv[2][0] != L'-') {
    file = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
  }
  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  HINTERNET session = ::InternetOpenW(L"bare", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET request = session ? ::InternetOpenUrlW(session, argv[1], nullptr, 0,
                                                   INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0)
                              : nullptr;
  std::vector<char> buffer(chunk);
  long long total = 0;
  bool ok = request != nullptr;
  while (ok) {
    DWORD read = 0;
    ok = ::InternetReadFile(request, buffer.data(), chunk, &read) != FALSE;
    if (!ok || read == 0) break;
    total += read;
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      ok = ::WriteFile(file, buffer.data(), read, &written, nullptr) && written == read;
    }
  }
  ::QueryPerformanceCounter(&end);
  if (request) ::InternetCloseHandle(request);
  if (session) ::InternetCloseHandle(session);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  std::printf("{\"bytes\": %lld, \"seconds\": %.3f, \"ok\": %s}\n", total,
              static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart, ok ? "true" : "false");
  return ok ? 0 : 1;
}
