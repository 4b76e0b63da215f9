// Daemon mode end to end: the real installer driven by the test hub through WM_COPYDATA.
#include <gtest/gtest.h>

#include "DriverTestSupport.h"

using namespace driver_test;
using namespace testing_support;

namespace {

// Joins event codes with spaces. Each code gets its text payload appended, except "text" and
// "exit", whose payloads the tests read separately through Find. For example, code "8" with text
// {"id":"a"} becomes 8{"id":"a"}.
std::string Codes(const std::vector<HubEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    if (!out.empty()) out += " ";
    out += e.code;
    if (!e.text.empty() && e.code != "text" && e.code != "exit") out += e.text;
  }
  return out;
}

// Returns the first event with the given code, or nullptr when none matches. The pointer refers
// into events, so it is valid only while that vector lives and is unchanged.
const HubEvent* Find(const std::vector<HubEvent>& events, const std::string& code) {
  for (const auto& e : events)
    if (e.code == code) return &e;
  return nullptr;
}

// Setup A sleeps 1500 ms, so B and C arrive while it still runs. The expected string shows each
// item's 8 and 10 events bracketing it, strictly in order A, B, C.
TEST(DaemonTest, InstallCommandsQueueBehindTheRunningStepAndRunInOrder) {
  ScratchDir temp;
  std::wstring a = PlaceFakeSetup(temp.path(), L"SetupA.exe");
  std::wstring b = PlaceFakeSetup(temp.path(), L"SetupB.exe");
  std::wstring c = PlaceFakeSetup(temp.path(), L"SetupC.exe");
  // The text request sits between "wait 8 2" and "wait 10 3". Its reply therefore appears between
  // b's 8 and 10 events, while b is the running item.
  auto events = RunHub(temp.path(), {
      "wait 1",
      "send 3 " + Utf8(SetupItem(L"a", a, L"Tavo Alpha", L"/sleep:1500")),
      // Both arrive while the first setup still runs.
      "send 3 " + Utf8(SetupItem(L"b", b, L"Tavo Beta", L"/q")),
      "send 3 " + Utf8(SetupItem(L"c", c, L"Tavo Gamma", L"/q")),
      "wait 8 2",
      "text 1018",
      "wait 10 3",
      "send 2 ",
      "end",
  });
  EXPECT_EQ("1 8{\"id\":\"a\"} 10{\"id\":\"a\"} 8{\"id\":\"b\"} text 10{\"id\":\"b\"} 8{\"id\":\"c\"} 10{\"id\":\"c\"} 2 exit",
            Codes(events));
  const HubEvent* text = Find(events, "text");
  ASSERT_NE(nullptr, text);
  // The reply echoes the requested id, then the position of the running item (2 of 3) and its
  // product name.
  EXPECT_EQ("1018\t(2/3) Installing Tavo Beta...", text->text);
  const HubEvent* exit = Find(events, "exit");
  ASSERT_NE(nullptr, exit);
  EXPECT_EQ("0", exit->text) << "setups succeeded";

  // Each fake setup ran exactly once, and A's recorded command line still carries its /sleep:1500
  // argument.
  ASSERT_EQ(1u, FakeSetupRuns(a).size());
  EXPECT_NE(std::wstring::npos, FakeSetupRuns(a)[0].find(L"/sleep:1500"));
  EXPECT_EQ(1u, FakeSetupRuns(b).size());
  EXPECT_EQ(1u, FakeSetupRuns(c).size());
}

// Eight malformed or meaningless commands are sent, and exactly six event-3 replies are expected.
// "wait 3 6" holds the script until that many have arrived.
TEST(DaemonTest, CommandsThatYieldNothingAreAnsweredWithEventThree) {
  ScratchDir temp;
  auto events = RunHub(temp.path(), {
      "wait 1",
      "send 3 not json at all",        // no items
      "send 3 {\"id\":\"x\"",          // truncated JSON
      "sendhex 3 7bc328ff7d",          // invalid UTF-8
      "sendbig 3 2000000",             // far larger than any command
      "sendhex 3 -",                   // no data block at all
      "send 4 [\"not\",\"an id\"]",    // uninstall text that names nothing
      "send 1 {\"launchid\":{}}",      // configuration with a wrong type: ignored
      "send 99 whatever",              // unknown command
      "wait 3 6",
      "send 2 ",
      "end",
  });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("1", events.front().code);
  int threes = 0;
  for (const auto& e : events) threes += e.code == "3";
  // The count is exact, so a missing or an extra event 3 fails the test.
  EXPECT_EQ(6, threes);
  const HubEvent* exit = Find(events, "exit");
  ASSERT_NE(nullptr, exit) << Codes(events);

  std::wstring log = ReadInstallerLog(temp.path());
  // The log must show the empty-list error, the UTF-8 refusal and the size refusal. The size in
  // that message echoes the 2000000 bytes sent by sendbig.
  EXPECT_NE(std::wstring::npos, log.find(L"] Error Action list from Launcher is empty, command error.\n"));
  EXPECT_NE(std::wstring::npos, log.find(L"refused: command text is not UTF-8"));
  EXPECT_NE(std::wstring::npos, log.find(L"refused: command of 2000000 bytes is too large"));
}

TEST(DaemonTest, ConfigurationSetsFolderLaunchFileAndLaunchId) {
  ScratchDir temp;
  std::wstring setup = PlaceFakeSetup(temp.path(), L"Setup.exe");
  std::wstring folder = temp / L"Custom Apps";
  // JsonEscape is needed because the folder path contains backslashes, which raw JSON would
  // misread.
  std::string config = "{\"installfolder\":\"" + JsonEscape(folder) + "\",\"launchfile\":\"TavoHub.exe\",\"launchid\":\"213\"}";
  auto events = RunHub(temp.path(), {
      "wait 1",
      "send 1 " + config,
      "send 1 {\"launchid\":\"abc\"}",
      // The one product whose setup is told where to install reveals the folder.
      "send 3 " + Utf8(SetupItem(L"p", setup, L"Tavo Player", L"/q",
                                 L",\"upgradecode\":\"{55CC0C0C-3340-46ED-9A4E-CE746FB2A0FB}\",\"installfolder\":\"Player\"")),
      "wait 10",
      "send 2 ",
      "end",
  });
  ASSERT_NE(nullptr, Find(events, "exit"));
  std::wstring log = ReadInstallerLog(temp.path());
  EXPECT_NE(std::wstring::npos, log.find(L"] Info Config cmd from Launcher: {\"installfolder\""));
  EXPECT_NE(std::wstring::npos, log.find(L"] Debug Start Applicatoin Id: 213\n"));
  EXPECT_NE(std::wstring::npos, log.find(L"] Error Cannot parse lauchid: abc\n"));
  auto runs = FakeSetupRuns(setup);
  ASSERT_EQ(1u, runs.size());
  // TARGETDIR joins the configured installfolder with the item's relative "Player", giving
  // folder\Player.
  EXPECT_NE(std::wstring::npos, runs[0].find(L"TARGETDIR=\"" + folder + L"\\Player\"")) << runs[0];
}

// Both items travel in one JSON array. Bad exits with 1603 and is reported as event 11 carrying
// installError 1603 instead of 10, yet Good still gets its 8 and 10 afterwards.
TEST(DaemonTest, FailedSetupIsReportedAndTheNextItemStillRuns) {
  ScratchDir temp;
  std::wstring bad = PlaceFakeSetup(temp.path(), L"Bad.exe");
  std::wstring good = PlaceFakeSetup(temp.path(), L"Good.exe");
  auto events = RunHub(temp.path(), {
      "wait 1",
      "send 3 [" + Utf8(SetupItem(L"bad", bad, L"Tavo Bad", L"/exit:1603")) + "," +
          Utf8(SetupItem(L"good", good, L"Tavo Good", L"/q")) + "]",
      "wait 10",
      "send 2 ",
      "end",
  });
  EXPECT_EQ("1 8{\"id\":\"bad\"} 11{\"id\":\"bad\",\"installError\":1603} 8{\"id\":\"good\"} 10{\"id\":\"good\"} 2 exit",
            Codes(events));
}

}  // namespace
