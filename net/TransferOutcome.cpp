/*
 * Turns a finished transfer's ResponseInfo into two answers: whether the body arrived whole and,
 * for a failed transfer, which TransferFailure explains it, along with the log wording of that
 * reason. A limit that ended the transfer outranks everything else. After that, the libcurl road
 * is judged by its status and libcurl result code, and the WinINet road by its status, its last
 * read error and the byte count.
 */
#include "net/TransferOutcome.h"

#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include <curl/curl.h>

#include "net/Transport.h"

namespace {

bool IsSuccessStatus(int status) { return status >= 200 && status <= 299; }

// Any code not listed here, CURLE_OK included, maps to Unknown.
TransferFailure FromCurlResult(int result) {
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransferFailure::TimedOut;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return TransferFailure::NoConnection;
    case CURLE_PARTIAL_FILE:
      return TransferFailure::CutShort;
    case CURLE_FILESIZE_EXCEEDED:
      return TransferFailure::TooLarge;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return TransferFailure::Dropped;
    default:
      return TransferFailure::Unknown;
  }
}

}  // namespace

bool BodyComplete(const ResponseInfo& info, int64_t receivedBytes, int64_t expectedBytes) {
  if (info.limitHit != LimitHit::None) return false;
  // An announced length decides on its own and `expectedBytes` is not consulted: with
  // contentLength 1000 and 1000 bytes received, the body is whole even when the caller expected
  // 900.
  if (info.lengthAnnounced) return receivedBytes == info.contentLength;
  return info.lastReadSucceeded && (expectedBytes < 0 || receivedBytes == expectedBytes);
}

TransferFailure ClassifyFailure(const ResponseInfo& info, int64_t receivedBytes, bool curlRoad) {
  switch (info.limitHit) {
    case LimitHit::TooLarge:
      return TransferFailure::TooLarge;
    case LimitHit::Deadline:
      return TransferFailure::TimedOut;
    case LimitHit::TooSlow:
      return TransferFailure::TooSlow;
    default:
      break;
  }
  if (curlRoad) {
    // A status of 0 means no answer came, so the libcurl result code decides; a transfer that
    // failed after a success status also falls through to it.
    if (info.statusCode != 0 && !IsSuccessStatus(info.statusCode)) return TransferFailure::Status;
    return FromCurlResult(info.curlResult);
  }
  if (!IsSuccessStatus(info.statusCode)) return TransferFailure::Status;
  if (info.readError == ERROR_INTERNET_TIMEOUT) return TransferFailure::TimedOut;
  if (info.readError != 0) return TransferFailure::Dropped;
  // Receiving more bytes than announced is not a body cut short, so it gets no specific reason.
  if (info.lengthAnnounced && receivedBytes > info.contentLength) return TransferFailure::Unknown;
  return TransferFailure::CutShort;
}

std::wstring TransferFailureText(int reason, int httpStatus) {
  switch (static_cast<TransferFailure>(reason)) {
    case TransferFailure::Status:
      return L"HTTP status " + std::to_wstring(httpStatus);
    case TransferFailure::TimedOut:
      return L"time-out";
    case TransferFailure::Dropped:
      return L"connection dropped";
    case TransferFailure::CutShort:
      return L"body cut short";
    case TransferFailure::NoConnection:
      return L"no connection";
    case TransferFailure::LocalFile:
      return L"local file not writable";
    case TransferFailure::TooLarge:
      return L"body too large";
    case TransferFailure::TooSlow:
      return L"transfer too slow";
    default:
      // Unknown and any value outside the enum land here.
      return httpStatus != 0 ? L"failed with HTTP status " + std::to_wstring(httpStatus) : L"failed without an answer";
  }
}
