// What a caller of the request engine asks for, and what the owner does with the result.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

class ArrivalDigest;

// Values of HttpRequestSpec::verb: 1 and 2 send "POST", 3 "DELETE", anything else "GET".
namespace HttpVerb {
constexpr int Get = 0;
constexpr int Post = 1;
constexpr int PostForm = 2;
constexpr int Delete = 3;
}  // namespace HttpVerb

enum class TransferKind : int {
  Plain = 0,          // body left in the owner's buffer
  ManifestFile = 1,   // installation manifest, drained to the file while it arrives
  ComponentFile = 2,  // component download, drained to the file, progress at half scale
  TicketPost = 4,     // problem-report form post, body left in the owner's buffer
  CurlFallback = 5,   // set by the engine when libcurl did the transfer
  UpdateArchive = 6,  // the installer's own update archive, progress at full scale
};

constexpr UINT kNoMessage = 0;                          // failureMessage 0: do not post
constexpr UINT kUnsetMessage = static_cast<UINT>(-1);  // until the caller sets an id

struct TransferTask {
  TransferKind kind = TransferKind::Plain;
  std::wstring filePath;  // where the owner and the libcurl road write
  UINT successMessage = kUnsetMessage;
  UINT failureMessage = kUnsetMessage;
  bool notify = false;
  // Bytes of the file already present. 64-bit: resumed downloads may be larger than 4 GiB.
  int64_t resumeOffset = 0;
  // Null or INVALID_HANDLE_VALUE: none. Moved into the request when it starts, which closes it
  // or hands it to its owner: nobody else closes it.
  HANDLE fileHandle = nullptr;
  // On success the owner keeps the file open for the caller instead of closing it, so that no
  // other process can open it for writing between the download and its check.
  bool keepFile = false;
  // The whole file's size when the caller knows it (the manifest's), 0 when not. Without a
  // digest check, a body without a length is whole only when it brings the file to this size.
  int64_t expectedSize = 0;
  // The caller checks the finished file against a digest it knows, which refuses a cut body.
  bool digestChecked = false;
  // When set, every byte written to fileHandle goes through it, in file order; bytes that reach
  // the file another way (the libcurl road writes it afresh) abandon it.
  std::shared_ptr<ArrivalDigest> arrival;
};

inline bool IsOpenHandle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// A download into `file` (open for writing; the transfer closes it) that reports its outcome by
// posting `successMessage` or `failureMessage`.
inline TransferTask FileTransferTask(TransferKind kind, const std::wstring& path, HANDLE file, UINT successMessage,
                                     UINT failureMessage, int64_t resumeOffset = 0) {
  TransferTask task;
  task.kind = kind;
  task.filePath = path;
  task.fileHandle = file;
  task.successMessage = successMessage;
  task.failureMessage = failureMessage;
  task.notify = true;
  task.resumeOffset = resumeOffset;
  return task;
}

struct HttpRequestSpec {
  std::string body;  // sent when non-empty
  int verb = HttpVerb::Get;
  std::wstring url;  // absolute http or https URL
  int64_t rangeStart = 0;  // non-zero: "Range: bytes=<n>-" is sent
  std::wstring userAgent = L"QLXHTTP";
  std::wstring headers;  // extra header lines, each ending in "\r\n"
  DWORD openFlags = 0x84080000;  // INTERNET_FLAG_RELOAD | NO_CACHE_WRITE | NO_COOKIES
  int timeoutMs = 0;             // overall limit; 0 = none
  std::wstring proxyHost;        // empty: the system's configured proxy
  int proxyPort = 80;
  std::wstring proxyUser;
  std::wstring proxyPassword;
  TransferTask task;
};
