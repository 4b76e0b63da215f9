/*
 * Decides whether a failed try is retried and how long a run without a window waits. RetryAfter
 * sends silent runs to SilentRetry and otherwise asks the view, telling it whether
 * CountdownAllowed permits an automatic retry under the server's limit. ParseRetryAfter turns a
 * Retry-After value, either seconds or an HTTP date, into seconds, and RetryWaitMs combines that
 * with a randomized exponential backoff capped at kMaxRetryWaitMs.
 */
#include "engine/RetryRule.h"

#include <algorithm>
#include <cstdint>

#include "common/InstallLog.h"
#include "common/RunSettings.h"
#include "engine/InstallView.h"
#include "services/ContentSignature.h"
#include "services/ServerSettings.h"
#include "system/FileHelpers.h"

bool SilentRetry(const FailedTry& failure) {
  if (!failure.retryPossible) return false;
  switch (failure.road) {
    // With three tries in all, retriesSoFar 0 and 1 allow another try, but 2 does not, since 2 + 1
    // is not below 3.
    case RetryRoad::Manifest: return !failure.unusable && failure.retriesSoFar + 1 < kSilentTries;
    case RetryRoad::Download: return failure.retriesSoFar + 1 < kSilentTries;
    case RetryRoad::Setup:
    case RetryRoad::SelfUpdate: return false;
  }
  return false;
}

bool CountdownAllowed(const FailedTry& failure, int limit) {
  if (!failure.retryPossible) return false;
  // Status 0 (no answer) and any status below 400 count as passing; a 4xx or 5xx answer stops the
  // countdown on every road except setup.
  const bool passingFault = failure.httpStatus < 400;
  switch (failure.road) {
    case RetryRoad::Manifest:
    case RetryRoad::SelfUpdate: return passingFault && failure.retriesSoFar < limit;
    // Download counts down once more than the manifest road: with limit 2, retriesSoFar 2 still
    // counts down here but not there.
    case RetryRoad::Download: return (failure.unusable || passingFault) && failure.retriesSoFar <= limit;
    case RetryRoad::Setup: return true;
  }
  return false;
}

bool RetryAfter(const FailedTry& failure, InstallView& view) {
  if (Settings().silent) return SilentRetry(failure);
  const bool countdown = CountdownAllowed(failure, ServerRetryPolicy().downloadRetryNumbers);
  const bool retry = view.AskRetryOrGiveUp(failure.message, countdown, failure.helpLink) == 1;
  // Only an answer of 1 from the prompt is a retry, and even then a failure with retryPossible
  // false gives up.
  return retry && failure.retryPossible;
}

namespace {

constexpr int kRetryAfterLimitSeconds = 86400;

bool ReadNumber(const std::string& text, size_t& at, size_t digits, int& value) {
  value = 0;
  for (size_t i = 0; i < digits; ++i, ++at) {
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
    value = value * 10 + (text[at] - '0');
  }
  return true;
}

bool Expect(const std::string& text, size_t& at, const char* literal) {
  for (const char* p = literal; *p; ++p, ++at)
    if (at >= text.size() || text[at] != *p) return false;
  return true;
}

// IMF-fixdate, the form servers send: "Sun, 06 Nov 1994 08:49:37 GMT".
bool ParseHttpDate(const std::string& text, SYSTEMTIME& time) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // An IMF-fixdate is exactly 29 characters long; starting at index 3 skips the three-letter
  // weekday unread.
  if (text.size() != 29) return false;
  size_t at = 3;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, month = 0;
  if (!Expect(text, at, ", ") || !ReadNumber(text, at, 2, day) || !Expect(text, at, " ")) return false;
  const std::string monthName = text.substr(at, 3);
  at += 3;
  for (int i = 0; i < 12; ++i)
    if (monthName == kMonths[i]) month = i + 1;
  if (month == 0 || !Expect(text, at, " ") || !ReadNumber(text, at, 4, year) || !Expect(text, at, " ") ||
      !ReadNumber(text, at, 2, hour) || !Expect(text, at, ":") || !ReadNumber(text, at, 2, minute) ||
      !Expect(text, at, ":") || !ReadNumber(text, at, 2, second) || !Expect(text, at, " GMT"))
    return false;
  time = SYSTEMTIME{};
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  time.wHour = static_cast<WORD>(hour);
  time.wMinute = static_cast<WORD>(minute);
  time.wSecond = static_cast<WORD>(second);
  FILETIME check{};
  // The conversion rejects dates the field checks let through, such as a 31st of February.
  return ::SystemTimeToFileTime(&time, &check) != FALSE;
}

int64_t FileTimeSeconds(const SYSTEMTIME& time) {
  FILETIME file{};
  if (!::SystemTimeToFileTime(&time, &file)) return -1;
  // FILETIME counts 100-nanosecond intervals, so dividing by 10,000,000 gives whole seconds; only
  // the difference of two such values is used.
  return static_cast<int64_t>((static_cast<uint64_t>(file.dwHighDateTime) << 32 | file.dwLowDateTime) / 10000000u);
}

}  // namespace

int ParseRetryAfter(const std::string& value, const SYSTEMTIME& now) {
  if (value.empty()) return -1;
  if (value.find_first_not_of("0123456789") == std::string::npos) {
    int64_t seconds = 0;
    for (char c : value) {
      // Checking after each digit stops before the sum can grow large; e.g. "999999999999" returns
      // 86400 after five digits, once 99999 passes the limit.
      seconds = seconds * 10 + (c - '0');
      if (seconds > kRetryAfterLimitSeconds) return kRetryAfterLimitSeconds;
    }
    return static_cast<int>(seconds);
  }
  SYSTEMTIME date{};
  if (!ParseHttpDate(value, date)) return -1;
  const int64_t then = FileTimeSeconds(date);
  const int64_t current = FileTimeSeconds(now);
  if (then < 0 || current < 0) return -1;
  if (then <= current) return 0;
  return static_cast<int>(std::min<int64_t>(then - current, kRetryAfterLimitSeconds));
}

int RetryAfterFromHeaders(const std::wstring& rawHeaders) {
  const std::string value = HeaderValue(rawHeaders, L"Retry-After");
  if (value.empty()) return -1;
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  return ParseRetryAfter(value, now);
}

DWORD RetryWaitMs(int retryNumber, int httpStatus, int retryAfterSeconds, double randomFactor) {
  randomFactor = std::min(1.5, std::max(0.5, randomFactor));
  // Past 2^6 seconds the cap decides anyway; the exponent stays small enough not to overflow.
  const int exponent = std::min(std::max(retryNumber, 1), 7);
  // A retry number below 1 counts as 1, so the shortest base wait is 2 s. E.g. retry 3 with factor
  // 0.75 gives 8 × 1000 × 0.75 = 6000 ms, and a 503 asking for 20 seconds raises that to 20000 ms.
  double waitMs = static_cast<double>(1u << exponent) * 1000.0 * randomFactor;
  const bool serverAsks = httpStatus == 429 || httpStatus == 503;
  // A hostile or absurd value only ever reaches the cap.
  if (serverAsks && retryAfterSeconds > 0) waitMs = std::max(waitMs, static_cast<double>(retryAfterSeconds) * 1000.0);
  return static_cast<DWORD>(std::min(waitMs, static_cast<double>(kMaxRetryWaitMs)));
}

DWORD SilentRetryWaitMs(const FailedTry& failure) {
  // Each machine of a fleet draws its own factor, so that their tries spread out.
  const double factor = 0.5 + static_cast<double>(RandomSeed()) / 4294967296.0;
  const int retryNumber = failure.retriesSoFar + 1;
  const DWORD waitMs = RetryWaitMs(retryNumber, failure.httpStatus, failure.retryAfterSeconds, factor);
  // The server's request is named in the log only for a 429 or 503 answer that carried a
  // Retry-After value.
  if (failure.retryAfterSeconds >= 0 && (failure.httpStatus == 429 || failure.httpStatus == 503)) {
    LogInfo(L"Retry %d waits %lu ms (the server asked for %d seconds).", retryNumber, waitMs, failure.retryAfterSeconds);
  } else {
    LogInfo(L"Retry %d waits %lu ms.", retryNumber, waitMs);
  }
  return waitMs;
}
