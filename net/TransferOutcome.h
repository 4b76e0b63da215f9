// What a finished transfer's response means: whether its body arrived whole, and, when the
// transfer failed, why (for the owner's failure message and the log).
#pragma once
#include <cstdint>
#include <string>

struct ResponseInfo;

// Why a transfer failed. The owner posts it as the failure message's lParam.
enum class TransferFailure : int {
  Unknown = 0,       // no transfer was involved, or nothing tells
  Status = 1,        // the server answered with a status that is not a success
  TimedOut = 2,      // the server stopped sending (or never answered) within the time limits
  Dropped = 3,       // the connection was reset or broke while the answer was read
  CutShort = 4,      // the connection closed before the announced or chunked body ended
  NoConnection = 5,  // no connection could be made
  LocalFile = 6,     // the local file could not be opened
  TooLarge = 7,      // the body (or its announced length) went past the transfer's cap
  TooSlow = 8,       // the body arrived below the minimum rate for a whole rate window
};

// A body is whole when it is as long as its Content-Length says; without one (a chunked or a
// close-delimited body) when the reading ended cleanly: the chunked stream reached its last
// chunk, or the server closed the connection in order; and, when the caller knows how many
// bytes the body must have (`expectedBytes` not negative), when it has exactly those. A body
// that a limit ended is never whole.
bool BodyComplete(const ResponseInfo& info, int64_t receivedBytes, int64_t expectedBytes = -1);

// Why a failed transfer failed. `curlRoad`: libcurl did the transfer (its result code and
// status are in `info`).
TransferFailure ClassifyFailure(const ResponseInfo& info, int64_t receivedBytes, bool curlRoad);

// The reason as the log says it, e.g. "HTTP status 503", "time-out", "connection dropped".
std::wstring TransferFailureText(int reason, int httpStatus);
