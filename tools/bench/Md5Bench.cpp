// Hashes one file with FileMd5 and prints "<digest> <bytes> <seconds>" for tools/bench/md5-bench.sh.
#include <windows.h>

#include <cstdio>

#include "system/FileMd5.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fwprintf(stderr, L"usage: md5_bench <file>\n");
    return 2;
  }
  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  // Only HashFile runs between the two counter readings, so the printed seconds leave out reading
  // the file size and printing.
  FileMd5 md5;
  bool ok = md5.HashFile(argv[1], false);
  ::QueryPerformanceCounter(&end);
  if (!ok) {
    std::fwprintf(stderr, L"%ls\n", md5.error().c_str());
    return 1;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  ::GetFileAttributesExW(argv[1], GetFileExInfoStandard, &data);
  // The size is joined from its two 32-bit halves: a high part of 1 and a low part of 0 give
  // 4294967296 bytes.
  unsigned long long size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // The seconds are counter ticks divided by ticks per second.
  std::printf("%ls %llu %.3f\n", md5.digest().c_str(), size,
              static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart);
  return 0;
}
