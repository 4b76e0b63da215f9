// The one rule for what follows a failed try (the manifest, a component download, a setup, the
// installer's own update): try again or give up. A silent run decides alone; otherwise the view
// asks, counting down to an automatic retry where the failure and the server's limit of
// automatic retries allow it.
#pragma once
#include <windows.h>

#include <string>

class InstallView;

// A silent run's tries of a transfer in all, the first one included.
constexpr int kSilentTries = 3;

enum class RetryRoad {
  // A silent run tries a transfer three times in all and an unusable manifest once; the
  // countdown runs below status 400 and below the limit.
  Manifest,
  // A silent run tries three times in all; a failed check counts down like a passing fault, a
  // transfer below status 400, each up to and including the limit.
  Download,
  // A silent run gives up at once; the prompt always counts down.
  Setup,
  // A silent run gives up; the countdown runs below status 400 and below the limit.
  SelfUpdate,
};

struct FailedTry {
  RetryRoad road = RetryRoad::Download;
  int httpStatus = 0;       // 0 when none
  bool unusable = false;    // the bytes arrived but failed their check (an unusable manifest, an MD5)
  int retriesSoFar = 0;     // retries already granted on this road
  bool retryPossible = true;  // false: nothing can be tried again, so Retry gives up too
  std::wstring message;     // the prompt's text
  bool helpLink = false;
  // Seconds the server's Retry-After asked for (with status 429 or 503); -1 when none.
  int retryAfterSeconds = -1;
};

// A silent run's own answer.
bool SilentRetry(const FailedTry& failure);
// Whether the prompt may count down to an automatic retry, with `limit` automatic retries.
bool CountdownAllowed(const FailedTry& failure, int limit);
// True to try again: the silent run's answer, or the view's prompt (with the server's limit
// and countdown).
bool RetryAfter(const FailedTry& failure, InstallView& view);

// The longest wait between two tries of a run without a window, whatever the try's number or
// the server's Retry-After says.
constexpr DWORD kMaxRetryWaitMs = 60000;

// How long a run without a window waits before retry number `retryNumber` (1 for the first
// retry): 2^n seconds times `randomFactor` (0.5 to 1.5, so that a fleet of machines spreads its
// tries), at least what a 429 or 503 answer's Retry-After asked for, and never more than
// kMaxRetryWaitMs. `retryAfterSeconds` -1 when the answer named none.
DWORD RetryWaitMs(int retryNumber, int httpStatus, int retryAfterSeconds, double randomFactor);
// The seconds a Retry-After value asks for: delta seconds, or an HTTP date ("Sun, 06 Nov 1994
// 08:49:37 GMT") against `now` (a past date asks for 0). -1 for anything else; values far past
// any wait the rule grants are cut to a day.
int ParseRetryAfter(const std::string& value, const SYSTEMTIME& now);
// The same for the Retry-After header of a response's raw header text, against the clock.
int RetryAfterFromHeaders(const std::wstring& rawHeaders);
// The wait before the silent run's retry of `failure` (its retriesSoFar + 1), with a fresh
// random factor; logged.
DWORD SilentRetryWaitMs(const FailedTry& failure);

// The retry counter the manifest, the self-update and the downloads share: retries granted
// since the last download that was validated.
class RetryCounter {
 public:
  int count() const { return count_; }
  void Count() { ++count_; }
  void Reset() { count_ = 0; }

 private:
  int count_ = 0;
};
