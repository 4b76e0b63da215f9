// Unpacking throughput of the two zip readers: unzip_bench <minizip|7zip> <archive> <output folder>
// Prints "<reader> result=<code> seconds=<s>" measured around the single unpacking call.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "archive/SevenZipArchive.h"
#include "archive/ZipArchive.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fwprintf(stderr, L"usage: unzip_bench <minizip|7zip> <archive> <output folder>\n");
    return 2;
  }
  std::wstring reader = argv[1];
  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  int result;
  if (reader == L"minizip") {
    result = UnzipArchive(argv[2], argv[3], nullptr, L"", L"");
  } else {
    std::vector<std::wstring> folders;
    result = SevenZipArchive(argv[2], argv[3], folders, false);
  }
  ::QueryPerformanceCounter(&end);
  double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  std::wprintf(L"%ls result=%d seconds=%.3f\n", reader.c_str(), result, seconds);
  return result == 0 ? 0 : 1;
}
