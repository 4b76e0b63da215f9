// The step runner and the manifest retry prompt, driven directly on a test window.
#include <gtest/gtest.h>

#include "common/RunSettings.h"
#include "engine/InstallDriver.h"
#include "system/FileHelpers.h"
#include "engine/WindowMessages.h"

namespace {

// A window for the driver to post to, and a record of what it asked of its host.
class RecordingHost : public InstallDriverHost {
 public:
  RecordingHost() {
    window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  ~RecordingHost() override { DestroyWindow(window_); }

  // The messages the driver posted, in order.
  std::vector<UINT> TakePosted() {
    std::vector<UINT> posted;
    MSG msg;
    while (PeekMessageW(&msg, window_, 0, 0, PM_REMOVE)) posted.push_back(msg.message);
    return posted;
  }

  HWND Window() override { return window_; }
  void ShowProgressPage() override {}
  bool ProgressCaptionPending() override { return false; }
  void SetProgressCaption(const std::wstring&, const std::wstring&) override {}
  void SetProgress(int p) override { progress = p; }
  int Progress() override { return progress; }
  void SetStatusText(const std::wstring& text) override { status = text; }
  void ShowCompleted() override { completed = true; }
  void ShowErrorPage() override { errorPage = true; }
  void ShowReportResult(bool) override {}
  void EndRun(int) override {}
  int AskRetryOrGiveUp(const std::wstring& message, bool countdownAllowed, bool) override {
    prompts.push_back({message, countdownAllowed});
    return answer;
  }
  std::wstring UiString(int id) override { return L"<" + std::to_wstring(id) + L">"; }
  InstallStep OnlineManifestStep() override { return {}; }
  void OnFetchManifestStep(const InstallStep&) override {}
  void OnDownloadStep(const InstallStep&) override {}
  void OnSendReportStep(const InstallStep&) override {}
  void BeforeFinish() override {}
  bool ReportAccepted() override { return false; }

  struct Prompt {
    std::wstring message;
    bool countdownAllowed;
  };
  std::vector<Prompt> prompts;
  int answer = 1;
  int progress = 0;
  std::wstring status;
  bool completed = false;
  bool errorPage = false;

 private:
  HWND window_;
};

InstallStep OfType(StepType type) {
  InstallStep step;
  step.type = type;
  return step;
}

TEST(StepRunnerTest, DispatchesTheFrontStepAndStopsWhenEmpty) {
  RecordingHost host;
  StepRunner runner;
  runner.Adopt({OfType(StepType::DownloadFile), OfType(StepType::InstallItem), OfType(StepType::Finish)});
  EXPECT_TRUE(runner.RunNextStep(host.Window()));
  EXPECT_TRUE(runner.running());
  EXPECT_EQ(3u, runner.steps().size()) << "the front step stays until its handler takes it";
  EXPECT_EQ(std::vector<UINT>{WM_STEP_DOWNLOAD}, host.TakePosted());

  runner.Clear();
  EXPECT_FALSE(runner.RunNextStep(host.Window()));
  EXPECT_FALSE(runner.running()) << "an empty list clears running";
  EXPECT_TRUE(host.TakePosted().empty());
}

TEST(StepRunnerTest, EveryStepTypeHasItsMessage) {
  const std::pair<StepType, UINT> table[] = {
      {StepType::ShowErrorPage, WM_STEP_SHOW_ERROR}, {StepType::FetchManifest, WM_STEP_FETCH_MANIFEST},
      {StepType::DownloadPrerequisite, WM_STEP_DOWNLOAD}, {StepType::DownloadFile, WM_STEP_DOWNLOAD},
      {StepType::SendReport, WM_STEP_SEND_REPORT}, {StepType::InstallPrerequisite, WM_STEP_INSTALL},
      {StepType::InstallItem, WM_STEP_INSTALL}, {StepType::Finish, WM_STEP_FINISH},
      {StepType::ManifestError, WM_MANIFEST_ERROR}, {StepType::Uninstall, WM_STEP_UNINSTALL},
      {StepType::RestartInstaller, WM_STEP_RESTART_INSTALLER}, {StepType::None, 0u}};
  for (const auto& [type, message] : table) EXPECT_EQ(message, MessageForStep(type)) << static_cast<int>(type);
}

TEST(StepRunnerTest, ProgressPositionCountsInstallStepsTakenSoFar) {
  StepRunner runner;
  runner.Adopt({OfType(StepType::InstallItem), OfType(StepType::DownloadFile), OfType(StepType::InstallItem),
                OfType(StepType::Uninstall), OfType(StepType::Finish)});
  EXPECT_EQ(3, runner.installStepTotal());
  runner.TakeFront();
  EXPECT_EQ(1, runner.installStepPosition());
  runner.TakeFront();
  runner.TakeFront();
  EXPECT_EQ(2, runner.installStepPosition());
  EXPECT_EQ(L"(2/3) Installing Tavo Beta...",
            CInstallDriver::InstallProgressLine(runner.installStepPosition(), runner.installStepTotal(),
                                                L"Installing Tavo Beta"));
  // A hub command adds to the total.
  runner.Append({OfType(StepType::InstallItem)});
  EXPECT_EQ(4, runner.installStepTotal());
}

TEST(ManifestRetryTest, EachRetryRunsTheSavedStepAgainUntilTheCountdownLimit) {
  RecordingHost host;
  CInstallDriver driver(host);
  InstallStep fetch = OfType(StepType::FetchManifest);
  fetch.download_data.Name = L"TavoInstaller.ini";
  driver.setSavedManifestStep(fetch);

  // Each retry re-queues the saved manifest step and counts; the countdown stops at the limit.
  for (int i = 0; i < 11; ++i) {
    driver.HandleMessage(WM_MANIFEST_ERROR, 0, 0);
    ASSERT_EQ(static_cast<size_t>(i + 1), host.prompts.size());
    EXPECT_EQ(i < 10, host.prompts.back().countdownAllowed) << "failure " << i + 1;
    EXPECT_EQ(L"<250>", host.prompts.back().message);
    EXPECT_EQ(i + 1, driver.sharedRetries().count());
    ASSERT_EQ(1u, driver.runner().steps().size());
    EXPECT_EQ(StepType::FetchManifest, driver.runner().steps().front().type);
    EXPECT_EQ(std::vector<UINT>{WM_STEP_FETCH_MANIFEST}, host.TakePosted());
  }
}

// One rule for every road: the countdown by status and retries so far (limit 10), and a silent
// run's own answer.
TEST(RetryRuleTest, CountdownAndSilentAnswerPerRoad) {
  const struct {
    RetryRoad road;
    int status, retries;
    bool unusable, possible;
    bool countdown, silentRetry;
  } cases[] = {
      {RetryRoad::Manifest, 0, 0, false, true, true, true},
      {RetryRoad::Manifest, 399, 9, false, true, true, false},
      {RetryRoad::Manifest, 400, 0, false, true, false, true},
      {RetryRoad::Manifest, 503, 1, false, true, false, true},
      {RetryRoad::Manifest, 200, 10, false, true, false, false},
      {RetryRoad::Manifest, 0, 0, true, true, true, false},     // arrived but unusable: fetched again only on request
      {RetryRoad::Manifest, 0, 0, false, false, false, false},  // nothing was downloaded: nothing to fetch again
      {RetryRoad::Download, 404, 10, true, true, true, false},  // a failed check counts down up to the limit
      {RetryRoad::Download, 404, 0, false, true, false, true},
      {RetryRoad::Download, 0, 11, false, true, false, false},
      {RetryRoad::Setup, 0, 50, false, true, true, false},
      {RetryRoad::SelfUpdate, 0, 9, false, true, true, false},
      {RetryRoad::SelfUpdate, 0, 10, false, true, false, false},
  };
  for (const auto& c : cases) {
    FailedTry failure;
    failure.road = c.road;
    failure.httpStatus = c.status;
    failure.retriesSoFar = c.retries;
    failure.unusable = c.unusable;
    failure.retryPossible = c.possible;
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.road) << " status " << c.status << " after " << c.retries);
    EXPECT_EQ(c.countdown, CountdownAllowed(failure, 10));
    EXPECT_EQ(c.silentRetry, SilentRetry(failure));
  }
}

// The wait between a run's tries without a window: 2^n seconds times the jitter factor, at least
// what a 429 or 503 asked for, and never more than a minute.
TEST(RetryRuleTest, WaitsGrowWithJitterAndStayBounded) {
  const struct {
    int retry, status, retryAfter;
    double factor;
    DWORD waitMs;
  } cases[] = {
      {1, 0, -1, 1.0, 2000},    {1, 0, -1, 0.5, 1000},     {1, 0, -1, 1.5, 3000},
      {2, 500, -1, 1.0, 4000},  {3, 0, -1, 1.0, 8000},     {5, 0, -1, 1.5, 48000},
      {6, 0, -1, 0.5, 32000},   {6, 0, -1, 1.0, 60000},    {40, 0, -1, 1.0, 60000},  // no overflow
      {1, 0, -1, 9.0, 3000},    {1, 0, -1, -2.0, 1000},    {0, 0, -1, 1.0, 2000},    // factor and number kept sane
      {1, 503, 10, 1.0, 10000}, {1, 429, 10, 1.0, 10000},  {4, 429, 5, 1.0, 16000},  // never shorter than the backoff
      {1, 500, 10, 1.0, 2000},  {1, 404, 30, 1.0, 2000},   // only 429 and 503 are asked to wait
      {1, 503, 0, 1.0, 2000},   {1, 503, 86400, 1.0, 60000}, {1, 429, 2147483647, 0.5, 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "retry " << c.retry << " status " << c.status << " Retry-After "
                                    << c.retryAfter << " factor " << c.factor);
    EXPECT_EQ(c.waitMs, RetryWaitMs(c.retry, c.status, c.retryAfter, c.factor));
  }
}

TEST(RetryRuleTest, RetryAfterTakesSecondsOrAnHttpDate) {
  // Sunday, 13 December 2026, 20:00:00 UTC.
  const SYSTEMTIME now{2026, 12, 0, 13, 20, 0, 0, 0};
  const struct {
    const char* value;
    int seconds;
  } cases[] = {
      {"0", 0},
      {"7", 7},
      {"120", 120},
      {"99999999999999999999999", 86400},  // cut, never wrapped round
      {"Sun, 13 Dec 2026 20:00:45 GMT", 45},
      {"Sun, 13 Dec 2026 21:00:00 GMT", 3600},
      {"Sun, 13 Dec 2026 19:00:00 GMT", 0},  // already past
      {"Fri, 13 Dec 2030 20:00:00 GMT", 86400},
      {"", -1},
      {"-5", -1},
      {"5 ", -1},
      {"1.5", -1},
      {"soon", -1},
      {"Sun, 13 Dec 2026 20:00:45 UTC", -1},
      {"Sun, 32 Dec 2026 20:00:45 GMT", -1},
      {"Sun, 13 Foo 2026 20:00:45 GMT", -1},
      {"Sun, 13 Dec 2026 25:00:45 GMT", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.seconds, ParseRetryAfter(c.value, now));
  }
}

TEST(ManifestRetryTest, GiveUpLeadsToTheErrorPage) {
  RecordingHost host;
  host.answer = 0;
  CInstallDriver driver(host);
  driver.runner().Adopt({OfType(StepType::ManifestError)});
  driver.HandleMessage(WM_MANIFEST_ERROR, 0, 0);
  ASSERT_EQ(1u, driver.runner().steps().size());
  EXPECT_EQ(StepType::ShowErrorPage, driver.runner().steps().front().type);
  EXPECT_EQ(0, driver.sharedRetries().count());
  EXPECT_EQ(std::vector<UINT>{WM_STEP_SHOW_ERROR}, host.TakePosted());
  driver.HandleMessage(WM_STEP_SHOW_ERROR, 0, 0);
  EXPECT_TRUE(host.errorPage);
}

TEST(InstallDriverTest, RestartTargetThatIsTheRunningExeStartsNothing) {
  // An installed copy left in the installer folder by another test would really be started.
  const std::wstring installed = InstallerFolder() + L"\\TavoInstaller.exe";
  const std::wstring aside = installed + L".aside";
  const bool movedAside = ::MoveFileExW(installed.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  struct Restore {
    const std::wstring& from;
    const std::wstring& to;
    bool active;
    ~Restore() {
      if (active) ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
  } restore{aside, installed, movedAside};
  RecordingHost host;
  CInstallDriver driver(host);
  driver.runner().Adopt({OfType(StepType::RestartInstaller), OfType(StepType::Finish)});
  driver.HandleMessage(WM_STEP_RESTART_INSTALLER, 0, 0);
  // The test exe is not the installed installer: the start is attempted, fails (no such file)
  // and the run goes on with the next step.
  EXPECT_EQ(std::vector<UINT>{WM_STEP_FINISH}, host.TakePosted());
  driver.HandleMessage(WM_STEP_FINISH, 0, 0);
  EXPECT_TRUE(host.completed);
}

// The end of an interactive uninstall run: the completion screen when every removal worked,
// the error screen when one failed (the hub's and a silent run's ends are unchanged).
TEST(InstallDriverTest, FailedUninstallationEndsOnTheErrorScreen) {
  struct Case {
    const char* name;
    int code;
    bool silent, daemon;
    bool errorPage;
  } cases[] = {{"removed", 0, false, false, false},
               {"not installed", -1, false, false, true},
               {"not installed, silent", -1, true, false, false},
               {"not installed, for the hub", -1, false, true, false}};
  RunSettings saved = Settings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings().uninstallMode = TRUE;
    Settings().silent = c.silent;
    Settings().daemon = c.daemon;
    RecordingHost host;
    CInstallDriver driver(host);
    InstallStep uninstall = OfType(StepType::Uninstall);
    uninstall.install_data.DisplayName = L"Tavo Player";
    driver.runner().Adopt({uninstall, OfType(StepType::Finish)});
    driver.runner().TakeFront();  // as the uninstall step's start does; its worker then reports
    driver.HandleMessage(WM_SETUP_DONE, 0, c.code);
    host.TakePosted();
    driver.HandleMessage(WM_STEP_FINISH, 0, 0);
    EXPECT_EQ(c.errorPage, host.errorPage);
    EXPECT_EQ(!c.errorPage, host.completed);
    EXPECT_EQ(c.code == 0, driver.failureList().empty());
  }
  Settings() = saved;
}

}  // namespace
