// The libcurl road for file transfers: used when WinINet cannot send a request, and first when
// a download carries an explicit proxy. Chooses its own proxy, retries once directly when the
// proxied attempt fails, and from then on prefers direct connections for the whole process.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

// Called with (bytes done, bytes total) while a transfer runs; a non-zero result aborts it.
using CurlProgressCallback = std::function<int(int64_t done, int64_t total)>;

// libcurl's result for an answer refused by its announced length (CURLE_FILESIZE_EXCEEDED).
constexpr int kCurlFileTooLarge = 63;

// Header kinds of CurlDownload's optional request header.
enum CurlHeaderKind { kCurlHeaderReferer = 0, kCurlHeaderAuthorization = 1 };

// Downloads `url` (UTF-8) into `filePath` (replaced; no resume on this road). Returns the HTTP
// status of the last attempt, 0 when no response arrived. `result`, when given, receives
// libcurl's result code of the last attempt (why it failed). An answer that announces more
// than `maxFileBytes` (when positive) is refused before its body (CURLE_FILESIZE_EXCEEDED).
int CurlDownload(const std::string& url, const std::wstring& filePath, const CurlProgressCallback& progress,
                 const std::string& headerValue = std::string(), int headerKind = kCurlHeaderReferer,
                 int postFlag = 0, const std::string& postFields = std::string(), int* result = nullptr,
                 int64_t maxFileBytes = -1);

// The same download into `file` (open for writing, positioned where the body goes; the caller
// keeps and closes it). A repeated attempt cuts the file back to where it was empty.
int CurlDownloadToFile(const std::string& url, HANDLE file, const CurlProgressCallback& progress,
                       int* result = nullptr, int64_t maxFileBytes = -1);

// Set once a direct retry after a failed proxied attempt succeeded; never cleared in a run.
bool PreferDirectMode();
void ResetPreferDirectModeForTesting();

// libcurl's process-wide initialisation, done once before the first handle on any thread.
void EnsureCurlInitialized();
