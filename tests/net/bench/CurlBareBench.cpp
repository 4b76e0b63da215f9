// Bare libcurl download timing under the same platform layer as the installer, to tell what
// libcurl itself costs from what the request engine adds (not a test).
//   curl_bare.exe <url> <output file|-> <proxy host:port|-> <buffer bytes> <progress 0|1> [verbose 0|1] [coalesce bytes]
#include <winsock2.h>
#include <windows.h>

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// Bytes held back while coalescing; they are written in one WriteFile once they reach g_coalesce
// bytes, and once more after the transfer.
std::string g_pending;
size_t g_coalesce = 0;
// Largest single callback delivery, printed as max_chunk, showing how big the pieces libcurl hands
// over really are.
size_t g_maxChunk = 0;
long g_writes = 0;
void Flush(HANDLE file) {
  DWORD written = 0;
  if (!g_pending.empty()) ::WriteFile(file, g_pending.data(), static_cast<DWORD>(g_pending.size()), &written, nullptr);
  ++g_writes;
  g_pending.clear();
}
// Returning the full byte count tells libcurl everything was taken; any other count would abort
// the transfer. With output "-" the data is only measured and dropped.
size_t Write(char* data, size_t size, size_t count, void* user) {
  HANDLE file = static_cast<HANDLE>(user);
  const size_t bytes = size * count;
  if (bytes > g_maxChunk) g_maxChunk = bytes;
  if (file != INVALID_HANDLE_VALUE) {
    if (g_coalesce) {
      g_pending.append(data, bytes);
      if (g_pending.size() >= g_coalesce) Flush(file);
    } else {
      DWORD written = 0;
      ::WriteFile(file, data, static_cast<DWORD>(bytes), &written, nullptr);
      ++g_writes;
    }
  }
  return bytes;
}
long g_calls = 0;
int Progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  ++g_calls;
  return 0;
}
}  // namespace

int wmain(int argc, wchar_t** wargv) {
  std::string args[8];
  char* argv[8] = {};
  // At most eight arguments are kept, each narrowed character by character with a plain cast.
  for (int i = 0; i < argc && i < 8; ++i) {
    for (const wchar_t* p = wargv[i]; *p; ++p) args[i] += static_cast<char>(*p);
    argv[i] = &args[i][0];
  }
  // Needs url, output, proxy, buffer size and progress flag; the exit with 2 happens before
  // libcurl is initialised.
  if (argc < 6) return 2;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  HANDLE file = INVALID_HANDLE_VALUE;
  if (std::string(argv[2]) != "-") {
    file = ::CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
  if (std::string(argv[3]) != "-") curl_easy_setopt(curl, CURLOPT_PROXY, argv[3]);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, std::atol(argv[4]));
  // The progress callback only counts its calls and returns 0 so the transfer goes on;
  // progress_calls shows how often libcurl invoked it.
  if (std::atoi(argv[5])) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  }
  if (argc > 6 && std::atoi(argv[6])) curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  if (argc > 7) g_coalesce = std::atol(argv[7]);
  // Room for the threshold plus one 64 KiB delivery, so appending while the clock runs rarely has
  // to reallocate.
  g_pending.reserve(g_coalesce + 65536);
  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  CURLcode res = curl_easy_perform(curl);
  // Flushed before the clock stops, so writing the remaining tail is part of the measured time.
  if (file != INVALID_HANDLE_VALUE) Flush(file);
  ::QueryPerformanceCounter(&end);
  curl_off_t bytes = 0;
  curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
  std::printf("res %d bytes %lld seconds %.3f progress_calls %ld max_chunk %lu writes %ld\n", static_cast<int>(res),
              static_cast<long long>(bytes),
              static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart), g_calls,
              static_cast<unsigned long>(g_maxChunk), g_writes);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  curl_easy_cleanup(curl);
  // Exit 0 only for CURLE_OK; the result line is printed either way.
  return res == CURLE_OK ? 0 : 1;
}
