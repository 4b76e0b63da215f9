// What a worker's exit code means for the run: success, restart, failure, hub events.
#include <gtest/gtest.h>

#include "engine/HubProtocol.h"
#include "engine/SetupOutcome.h"

namespace {

// An InstallType of 0 or 1 makes a prerequisite step and anything higher an item step. The fixed
// DisplayName is the one that appears in the result texts checked further down.
InstallStep Step(int installType, const std::wstring& name, std::map<int, int> exitCodeMap = {}) {
  InstallStep step;
  step.type = installType <= 1 ? StepType::InstallPrerequisite : StepType::InstallItem;
  step.id = L"item";
  step.install_data.InstallType = installType;
  step.install_data.Name = name;
  step.install_data.DisplayName = L"Tavo Thing";
  step.install_data.exitCodeMap = std::move(exitCodeMap);
  return step;
}

using Flag = SetupOutcome::RunFlag;

// The table reads as follows. A prerequisite map entry of 1 turns 3010 or 1641 into success with
// restart, while a mapping to 2 fails. An unmapped code of an unknown prerequisite passes with no
// hub event. VC runtime names, in any letter case, and ndp48 fail and set prerequisiteSetupFailed.
// Setup programs take 3010 and 1641 as restarts without a map. Archives fail on any nonzero code.
// In daemon mode only, a setup named 80123_ ignores its code, while 79999_ does not.
TEST(SetupOutcomeTest, ExitCodesTable) {
  const std::map<int, int> prereqMap{{3010, 1}, {1641, 1}};
  struct Case {
    const char* what;
    InstallStep step;
    int code;
    bool daemon;
    Flag run;
    bool restart, failure, prereqFailed;
    int hubEvent, hubError;
  } cases[] = {
      {"prerequisite 3010 is success with restart", Step(0, L"vc_redist.x86.exe", prereqMap), 3010, false, Flag::Set, true, false, false, kHubEventInstalled, 3010},
      {"prerequisite 0", Step(0, L"vc_redist.x86.exe", prereqMap), 0, false, Flag::Set, false, false, false, kHubEventInstalled, 0},
      {"unknown prerequisite code 1 passes", Step(0, L"codec_pack.exe", prereqMap), 1, false, Flag::Set, false, false, false, 0, 0},
      {"VC runtime code 1 fails", Step(0, L"VC_redist.x64.exe", prereqMap), 1, false, Flag::Clear, false, true, true, 0, 0},
      {".NET code 5100 fails", Step(0, L"ndp48-x86-x64.exe", prereqMap), 5100, false, Flag::Clear, false, true, true, 0, 0},
      {"mapped to another meaning fails", Step(0, L"runtime.exe", {{7, 2}}), 7, false, Flag::Clear, false, true, false, 0, 0},
      {"setup program 1 fails", Step(2, L"player.exe"), 1, false, Flag::Clear, false, true, false, 0, 0},
      {"setup program 0", Step(2, L"player.exe"), 0, false, Flag::Set, false, false, false, kHubEventInstalled, 0},
      {"setup program 3010 is success with restart", Step(2, L"studio.msi"), 3010, false, Flag::Set, true, false, false, kHubEventInstalled, 3010},
      {"setup program 1641 is success with restart", Step(2, L"player.exe"), 1641, false, Flag::Set, true, false, false, kHubEventInstalled, 1641},
      {"archive 3010 still fails", Step(3, L"hub.zip"), 3010, false, Flag::Clear, false, true, false, 0, 0},
      {"unmapped prerequisite 3010 of a VC runtime fails", Step(0, L"vc_redist.x86.exe"), 3010, false, Flag::Clear, false, true, true, 0, 0},
      {"archive -1 fails", Step(3, L"hub.zip"), -1, false, Flag::Clear, false, true, false, 0, 0},
      {"hub-driven 8xxxx setup ignores its code", Step(2, L"80123_setup.exe"), 5, true, Flag::Set, false, false, false, kHubEventInstalled, 0},
      {"79999 is not such a setup", Step(2, L"79999_setup.exe"), 5, true, Flag::Clear, false, true, false, 0, 0},
      {"8xxxx outside daemon mode fails", Step(2, L"80123_setup.exe"), 5, false, Flag::Clear, false, true, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The second argument is 0 throughout; the next test shows 2 turning a success into a "running
    // bat error" text.
    SetupOutcome out = DecideSetupOutcome(c.step, 0, c.code, c.daemon);
    EXPECT_EQ(c.run, out.runSuccess);
    EXPECT_EQ(c.restart, out.restartRequired);
    EXPECT_EQ(c.failure, out.failureHandling);
    EXPECT_EQ(c.prereqFailed, out.prerequisiteSetupFailed);
    EXPECT_EQ(c.hubEvent, out.hubEvent);
    EXPECT_EQ(c.hubError, out.hubInstallError);
    // succeeded follows the raw code alone, so a 3010 that counts as success with restart still
    // leaves it false.
    EXPECT_EQ(c.code == 0, out.succeeded);
  }
}

// CombinedSetupExitCode folds the exit codes of successive runs. A restart code from the first run
// survives a clean second run, a failing later run reports its own failure, and a restart asked
// for by a later run counts too. A product setup keeps 3010 without any map, and no runs give 0.
TEST(SetupOutcomeTest, ARestartAskedForByTheFirstOfTwoRunsIsKept) {
  const InstallStep prereq = Step(0, L"vcredist_x86.exe", {{3010, 1}, {1641, 1}});
  const InstallStep product = Step(2, L"player.exe");
  struct Case {
    const char* what;
    // A reference to prereq or product, which are declared above and outlive the array.
    const InstallStep& step;
    std::vector<int> runs;
    int reported;
  } cases[] = {
      {"one run reports its own code", prereq, {3010}, 3010},
      {"repair after a restart code keeps the restart", prereq, {3010, 0}, 3010},
      {"repair after 1641 keeps it", prereq, {1641, 0}, 1641},
      {"a repair that fails reports its failure", prereq, {3010, 1603}, 1603},
      {"a failed first run repaired is a success", prereq, {1603, 0}, 0},
      {"the repair's own restart counts", prereq, {0, 3010}, 3010},
      {"product setups know Windows Installer's codes", product, {3010, 0}, 3010},
      {"no runs, nothing to report", prereq, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.reported, CombinedSetupExitCode(c.step.install_data, c.runs));
  }
}

// The downloaded archive is deleted after a success and kept after a failure. The result texts
// carry DisplayName and, on failure, the raw code. For an uninstall step, the hub event and
// runSuccess follow the exit code, and a failed removal gets no failure handling.
TEST(SetupOutcomeTest, ResultTextsAndDownloadedFileCleanup) {
  InstallStep step = Step(3, L"hub.zip");
  step.install_data.downloaded = true;
  SetupOutcome ok = DecideSetupOutcome(step, 2, 0, false);
  EXPECT_EQ(L"install Tavo Thing complete but running bat error\r\n", ok.resultText);
  EXPECT_TRUE(ok.deleteDownloadedFile);
  SetupOutcome bad = DecideSetupOutcome(step, 0, -1, false);
  EXPECT_EQ(L"install Tavo Thing failed, error code:-1\r\n", bad.resultText);
  EXPECT_FALSE(bad.deleteDownloadedFile) << "a failed download is kept for the retry";

  // Only the type is set; the uninstall checks below depend on the exit code alone.
  InstallStep uninstall;
  uninstall.type = StepType::Uninstall;
  SetupOutcome removed = DecideSetupOutcome(uninstall, 0, 0, true);
  SetupOutcome notRemoved = DecideSetupOutcome(uninstall, 0, -1, true);
  EXPECT_EQ(kHubEventUninstalled, removed.hubEvent);
  EXPECT_EQ(kHubEventUninstallFailed, notRemoved.hubEvent);
  // The uninstall run's exit code follows its removals.
  EXPECT_EQ(SetupOutcome::RunFlag::Set, removed.runSuccess);
  EXPECT_EQ(SetupOutcome::RunFlag::Clear, notRemoved.runSuccess);
  EXPECT_FALSE(notRemoved.failureHandling) << "a removal is never retried";
}

// Hotfix probes for AdjustedFailureCode: the first answers that no hotfix is present, the second
// that any asked-for hotfix is.
bool NoHotfix(const std::wstring&) { return false; }
bool HasHotfix(const std::wstring&) { return true; }

// 1603 from a VC runtime prerequisite becomes kNeedsKb2919355 only on "8.1" when the probe finds
// no hotfix. It stays 1603 when the hotfix is present, on "10" or "8", or for a setup program.
// InstallFailureStringId maps kNeedsKb2919355, 1618 and 1603 to 328, 150 and 221.
TEST(SetupOutcomeTest, FailureMessagesAndTheWindows81HotfixRule) {
  InstallStep vc = Step(0, L"vc_redist.x86.exe");
  // The version texts are WindowsVersionText()'s: Windows 6.3 is "8.1".
  EXPECT_EQ(kNeedsKb2919355, AdjustedFailureCode(vc, 1603, L"8.1", NoHotfix));
  EXPECT_EQ(1603, AdjustedFailureCode(vc, 1603, L"8.1", HasHotfix));
  EXPECT_EQ(1603, AdjustedFailureCode(vc, 1603, L"10", NoHotfix));
  EXPECT_EQ(1603, AdjustedFailureCode(vc, 1603, L"8", NoHotfix));
  EXPECT_EQ(1603, AdjustedFailureCode(Step(2, L"player.exe"), 1603, L"8.1", NoHotfix));
  EXPECT_EQ(328, InstallFailureStringId(kNeedsKb2919355));
  EXPECT_EQ(150, InstallFailureStringId(1618));
  EXPECT_EQ(221, InstallFailureStringId(1603));
}

// The Started event has an empty text. The other events give a JSON object with the id encoded as
// UTF-8. progress appears only for the download-progress event, so the 40 passed with InstallStart
// is dropped, and installError appears on the failure event.
TEST(HubProtocolTest, EventTexts) {
  EXPECT_EQ("", HubEventText(kHubEventStarted, L"", 0, 0));
  EXPECT_EQ("{\"id\":\"a\"}", HubEventText(kHubEventInstallStart, L"a", 40, 0)) << "progress only on event 5";
  EXPECT_EQ("{\"id\":\"a\",\"progress\":40}", HubEventText(kHubEventDownloadProgress, L"a", 40, 0));
  EXPECT_EQ("{\"id\":\"\xC3\xA9\",\"installError\":-1}", HubEventText(kHubEventInstallFailed, L"\u00e9", 0, -1));
}

// DecodeHubCommandText accepts cbData bytes of UTF-8 and drops one trailing zero byte. It refuses
// invalid UTF-8 (C3 28), a size above kMaxHubCommandBytes, a null lpData with a nonzero size, and
// a null struct.
TEST(HubProtocolTest, CommandTextsAreCheckedBeforeUse) {
  std::wstring text, error;
  std::string good = "{\"a\":\"\xC3\xA9\"}";
  COPYDATASTRUCT data{3, static_cast<DWORD>(good.size()), good.data()};
  EXPECT_TRUE(DecodeHubCommandText(&data, text, error));
  EXPECT_EQ(L"{\"a\":\"\u00e9\"}", text);

  std::string zeroEnded("abc\0", 4);
  data = {3, 4, zeroEnded.data()};
  EXPECT_TRUE(DecodeHubCommandText(&data, text, error));
  EXPECT_EQ(L"abc", text);

  std::string bad = "\xC3\x28";
  data = {3, 2, bad.data()};
  EXPECT_FALSE(DecodeHubCommandText(&data, text, error));
  // The buffer holds only 2 bytes, so the size must be refused before any data is read.
  data = {3, kMaxHubCommandBytes + 1, bad.data()};
  EXPECT_FALSE(DecodeHubCommandText(&data, text, error));
  data = {3, 5, nullptr};
  EXPECT_FALSE(DecodeHubCommandText(&data, text, error));
  EXPECT_FALSE(DecodeHubCommandText(nullptr, text, error));
}

}  // namespace
