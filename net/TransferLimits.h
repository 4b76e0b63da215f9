// How long a transfer may take, how slow it may be and how large its body may grow, per kind of
// transfer: a server that trickles, stalls at a crawl or sends without end must not hold a run
// or fill the disk or the memory of the 32-bit process.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "net/HttpRequestSpec.h"

// The installation manifest's largest size: the manifest reader refuses a larger file.
constexpr int64_t kManifestBodyCap = 16LL * 1024 * 1024;
// Answers kept whole in memory (problem-report tickets, plain requests) are small JSON texts.
constexpr int64_t kInMemoryBodyCap = 1024 * 1024;
// The installer's own update archive: the installer packed, a few MiB.
constexpr int64_t kUpdateArchiveCap = 64LL * 1024 * 1024;

// Which limit ended a transfer (ResponseInfo::limitHit).
enum class LimitHit : int {
  None = 0,
  TooLarge = 1,  // the body (or its Content-Length) went past the cap
  Deadline = 2,  // the whole transfer took longer than its deadline
  TooSlow = 3,   // fewer bytes than the minimum rate arrived within one rate window
};

struct TransferLimits {
  int64_t maxFileBytes = -1;     // the whole file or body, -1 for no cap
  DWORD deadlineMs = 0;          // the whole transfer, from its start; 0 for none
  int64_t minBytesPerSecond = 0;  // 0 for none
  DWORD rateWindowMs = 0;        // the span over which the minimum rate is judged
};

// The limits of a transfer of `task`'s kind; a component's cap is its declared size.
// The environment variables TAVO_TRANSFER_DEADLINE_MS and TAVO_TRANSFER_RATE_WINDOW_MS replace
// the deadline and the rate window (tests).
TransferLimits TransferLimitsFor(const TransferTask& task);

// The most body bytes an answer with `status` may carry for a request that asked for the file
// from `rangeStart` on; -1 when nothing caps it. A 206 carries the rest of the file, any other
// success the whole file; an error answer is not judged here.
int64_t BodyCap(const TransferLimits& limits, int status, int64_t rangeStart);

// Watches a running transfer's deadline and minimum rate. Times are GetTickCount64 values.
class TransferPace {
 public:
  TransferPace(const TransferLimits& limits, uint64_t startMs);
  // Called with the body bytes received so far; the first limit this transfer broke, if any.
  LimitHit Check(uint64_t nowMs, int64_t receivedBytes);

 private:
  TransferLimits limits_;
  uint64_t startMs_;
  uint64_t windowStartMs_;
  int64_t windowStartBytes_ = 0;
};

// Logs why the transfer of `url` stopped: `hit` broken after `received` body bytes, `cap` the
// body's cap.
void LogLimitBroken(const std::wstring& url, LimitHit hit, int64_t received, int64_t cap);
