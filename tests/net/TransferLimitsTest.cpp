#include <gtest/gtest.h>

#include "net/TransferLimits.h"

namespace {

TransferTask TaskOf(TransferKind kind, int64_t expectedSize = 0) {
  TransferTask task;
  task.kind = kind;
  task.expectedSize = expectedSize;
  return task;
}

TEST(TransferLimitsTest, EveryKindHasACapAndEitherADeadlineOrAMinimumRate) {
  struct Case {
    TransferKind kind;
    int64_t expectedSize;
    int64_t cap;
    bool deadline;
  } cases[] = {
      {TransferKind::ManifestFile, 0, 16LL << 20, true},
      {TransferKind::Plain, 0, 1 << 20, true},
      {TransferKind::TicketPost, 0, 1 << 20, true},
      {TransferKind::UpdateArchive, 0, 64LL << 20, false},
      // A component is capped by its declared size, or not at all when none is declared.
      {TransferKind::ComponentFile, 4422793, 4422793, false},
      {TransferKind::ComponentFile, 0, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const TransferLimits limits = TransferLimitsFor(TaskOf(c.kind, c.expectedSize));
    EXPECT_EQ(limits.maxFileBytes, c.cap);
    EXPECT_EQ(limits.deadlineMs != 0, c.deadline);
    // A file download may take as long as it keeps moving; a body read whole may not.
    EXPECT_EQ(limits.minBytesPerSecond > 0 && limits.rateWindowMs == 60000, !c.deadline);
  }
}

TEST(TransferLimitsTest, TheEnvironmentShortensTheDeadlineAndTheRateWindowOnly) {
  ::SetEnvironmentVariableW(L"TAVO_TRANSFER_DEADLINE_MS", L"1500");
  ::SetEnvironmentVariableW(L"TAVO_TRANSFER_RATE_WINDOW_MS", L"2500");
  const TransferLimits manifest = TransferLimitsFor(TaskOf(TransferKind::ManifestFile));
  const TransferLimits component = TransferLimitsFor(TaskOf(TransferKind::ComponentFile, 10));
  ::SetEnvironmentVariableW(L"TAVO_TRANSFER_DEADLINE_MS", L"soon");
  const TransferLimits unusable = TransferLimitsFor(TaskOf(TransferKind::ManifestFile));
  ::SetEnvironmentVariableW(L"TAVO_TRANSFER_DEADLINE_MS", nullptr);
  ::SetEnvironmentVariableW(L"TAVO_TRANSFER_RATE_WINDOW_MS", nullptr);
  EXPECT_EQ(manifest.deadlineMs, 1500u);
  EXPECT_EQ(manifest.rateWindowMs, 0u);
  EXPECT_EQ(component.deadlineMs, 0u) << "no deadline is added where there is none";
  EXPECT_EQ(component.rateWindowMs, 2500u);
  EXPECT_EQ(unusable.deadlineMs, 60000u);
}

TEST(TransferLimitsTest, TheCapOfAnAnswerDependsOnWhetherItResumes) {
  TransferLimits limits;
  limits.maxFileBytes = 1000;
  struct Case {
    int status;
    int64_t rangeStart;
    int64_t cap;
  } cases[] = {
      {200, 0, 1000},
      {200, 600, 1000},  // the whole file answers a resume
      {206, 600, 400},
      {206, 1000, 0},
      {206, 1500, 0},  // a partial copy already past the size leaves no room
      {404, 0, -1},    // error answers are judged by their status
      {302, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BodyCap(limits, c.status, c.rangeStart), c.cap) << c.status << " from " << c.rangeStart;
  }
  EXPECT_EQ(BodyCap(TransferLimits{}, 200, 0), -1);
}

TEST(TransferLimitsTest, ThePaceBreaksAtTheDeadlineOrAfterAWholeSlowWindow) {
  TransferLimits deadline;
  deadline.deadlineMs = 5000;
  TransferPace whole(deadline, 1000);
  EXPECT_EQ(whole.Check(5999, 10), LimitHit::None);
  EXPECT_EQ(whole.Check(6000, 1 << 30), LimitHit::Deadline);

  TransferLimits rate;
  rate.minBytesPerSecond = 1000;
  rate.rateWindowMs = 10000;
  TransferPace pace(rate, 0);
  // Nothing for most of a window is no stall when the window's total makes the rate.
  EXPECT_EQ(pace.Check(9000, 0), LimitHit::None);
  EXPECT_EQ(pace.Check(10000, 10000), LimitHit::None);
  // Each window is judged by its own bytes, not by what earlier ones brought.
  EXPECT_EQ(pace.Check(19999, 10100), LimitHit::None);
  EXPECT_EQ(pace.Check(20000, 19999), LimitHit::TooSlow);

  TransferPace steady(rate, 0);
  for (uint64_t t = 1000; t <= 120000; t += 1000) {
    ASSERT_EQ(steady.Check(t, static_cast<int64_t>(t) * 2), LimitHit::None) << t;
  }
}

}  // namespace
