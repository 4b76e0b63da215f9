#include "engine/RetryRule.h"

#include "common/RunSettings.h"
#include "engine/InstallView.h"
#include "services/ServerSettings.h"

bool SilentRetry(const FailedTry& failure) {
  if (!failure.retryPossible) return false;
  switch (failure.road) {
    case RetryRoad::Manifest: return !failure.unusable && failure.retriesSoFar + 1 < kSilentTries;
    case RetryRoad::Download: return failure.retriesSoFar + 1 < kSilentTries;
    case RetryRoad::Setup:
    case RetryRoad::SelfUpdate: return false;
  }
  return false;
}

bool CountdownAllowed(const FailedTry& failure, int limit) {
  if (!failure.retryPossible) return false;
  const bool passingFault = failure.httpStatus < 400;
  switch (failure.road) {
    case RetryRoad::Manifest:
    case RetryRoad::SelfUpdate: return passingFault && failure.retriesSoFar < limit;
    case RetryRoad::Download: return (failure.unusable || passingFault) && failure.retriesSoFar <= limit;
    case RetryRoad::Setup: return true;
  }
  return false;
}

bool RetryAfter(const FailedTry& failure, InstallView& view) {
  if (Settings().silent) return SilentRetry(failure);
  const bool countdown = CountdownAllowed(failure, ServerRetryPolicy().downloadRetryNumbers);
  const bool retry = view.AskRetryOrGiveUp(failure.message, countdown, failure.helpLink) == 1;
  return retry && failure.retryPossible;
}
