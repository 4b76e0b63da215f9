#include "net/TransferLimits.h"

#include <cwchar>

#include "common/InstallLog.h"

namespace {

// Bodies read whole before anything is done with them: their transfer has a deadline.
constexpr DWORD kManifestDeadlineMs = 60000;
constexpr DWORD kInMemoryDeadlineMs = 30000;
// A ticket's request carries the report's attachments up before its answer comes.
constexpr DWORD kTicketDeadlineMs = 120000;
// Downloads of files may take as long as the line needs, but one that brings less than this
// within a whole minute is stalled: the attempt fails and the retry starts from where it ended.
constexpr int64_t kMinDownloadBytesPerSecond = 1024;
constexpr DWORD kRateWindowMs = 60000;

DWORD EnvironmentMs(const wchar_t* name, DWORD fallback) {
  wchar_t text[32] = {};
  const DWORD n = ::GetEnvironmentVariableW(name, text, ARRAYSIZE(text));
  if (n == 0 || n >= ARRAYSIZE(text)) return fallback;
  wchar_t* end = nullptr;
  const unsigned long value = std::wcstoul(text, &end, 10);
  if (end == text || *end != L'\0' || value == 0) return fallback;
  return static_cast<DWORD>(value);
}

}  // namespace

TransferLimits TransferLimitsFor(const TransferTask& task) {
  TransferLimits limits;
  switch (task.kind) {
    case TransferKind::ManifestFile:
      limits.maxFileBytes = kManifestBodyCap;
      limits.deadlineMs = kManifestDeadlineMs;
      break;
    case TransferKind::TicketPost:
      limits.maxFileBytes = kInMemoryBodyCap;
      limits.deadlineMs = kTicketDeadlineMs;
      break;
    case TransferKind::ComponentFile:
      if (task.expectedSize > 0) limits.maxFileBytes = task.expectedSize;
      limits.minBytesPerSecond = kMinDownloadBytesPerSecond;
      limits.rateWindowMs = kRateWindowMs;
      break;
    case TransferKind::UpdateArchive:
      limits.maxFileBytes = kUpdateArchiveCap;
      limits.minBytesPerSecond = kMinDownloadBytesPerSecond;
      limits.rateWindowMs = kRateWindowMs;
      break;
    default:
      limits.maxFileBytes = kInMemoryBodyCap;
      limits.deadlineMs = kInMemoryDeadlineMs;
      break;
  }
  if (limits.deadlineMs != 0) limits.deadlineMs = EnvironmentMs(L"TAVO_TRANSFER_DEADLINE_MS", limits.deadlineMs);
  if (limits.rateWindowMs != 0) {
    limits.rateWindowMs = EnvironmentMs(L"TAVO_TRANSFER_RATE_WINDOW_MS", limits.rateWindowMs);
  }
  return limits;
}

int64_t BodyCap(const TransferLimits& limits, int status, int64_t rangeStart) {
  if (limits.maxFileBytes < 0 || status < 200 || status > 299) return -1;
  if (status != 206) return limits.maxFileBytes;
  return rangeStart < limits.maxFileBytes ? limits.maxFileBytes - rangeStart : 0;
}

TransferPace::TransferPace(const TransferLimits& limits, uint64_t startMs)
    : limits_(limits), startMs_(startMs), windowStartMs_(startMs) {}

LimitHit TransferPace::Check(uint64_t nowMs, int64_t receivedBytes) {
  if (limits_.deadlineMs != 0 && nowMs - startMs_ >= limits_.deadlineMs) return LimitHit::Deadline;
  if (limits_.minBytesPerSecond <= 0 || limits_.rateWindowMs == 0) return LimitHit::None;
  const uint64_t span = nowMs - windowStartMs_;
  if (span < limits_.rateWindowMs) return LimitHit::None;
  // Judged over whole windows: a pause within a minute that the line makes up for is no stall.
  const double wanted = static_cast<double>(limits_.minBytesPerSecond) * static_cast<double>(span) / 1000.0;
  if (static_cast<double>(receivedBytes - windowStartBytes_) < wanted) return LimitHit::TooSlow;
  windowStartMs_ = nowMs;
  windowStartBytes_ = receivedBytes;
  return LimitHit::None;
}

void LogLimitBroken(const std::wstring& url, LimitHit hit, int64_t received, int64_t cap) {
  switch (hit) {
    case LimitHit::TooLarge:
      LogError(L"The body of %s goes past %lld bytes: the transfer stops.", url.c_str(), static_cast<long long>(cap));
      break;
    case LimitHit::Deadline:
      LogError(L"The transfer of %s stops after %lld bytes: the transfer took longer than its deadline.", url.c_str(),
               static_cast<long long>(received));
      break;
    case LimitHit::TooSlow:
      LogError(L"The transfer of %s stops after %lld bytes: the transfer stayed below its minimum rate.", url.c_str(),
               static_cast<long long>(received));
      break;
    default:
      break;
  }
}
