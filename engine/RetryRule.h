// The one rule for what follows a failed try (the manifest, a component download, a setup, the
// installer's own update): try again or give up. A silent run decides alone; otherwise the view
// asks, counting down to an automatic retry where the failure and the server's limit of
// automatic retries allow it.
#pragma once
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
};

// A silent run's own answer.
bool SilentRetry(const FailedTry& failure);
// Whether the prompt may count down to an automatic retry, with `limit` automatic retries.
bool CountdownAllowed(const FailedTry& failure, int limit);
// True to try again: the silent run's answer, or the view's prompt (with the server's limit
// and countdown).
bool RetryAfter(const FailedTry& failure, InstallView& view);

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
