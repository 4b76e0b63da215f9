// The running-application check against real processes: a stand-in program copied under the
// names of suite executables, with the maker's publisher value or a foreign one.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DialogDriver.h"
#include "support/TestSupport.h"
#include "resources/resource.h"
#include "system/RunningApps.h"
#include "ui/ProcessCheckDlg.h"
#include "common/StringTable.h"

using namespace dialog_test;
using testing_support::BuildPath;
using testing_support::ScratchDir;

namespace {

// A stand-in process started from a copy named `name`; terminated at the end of the test.
class StandIn {
 public:
  // Copies the suite or foreign test executable to `name` in the scratch folder and starts it
  // without a window. If the copy or the start fails, info_ stays zeroed, so Running() is false
  // and the destructor does nothing.
  StandIn(const ScratchDir& dir, const std::wstring& name, bool suite) {
    std::wstring source = BuildPath(suite ? L"tests\\ui\\ui_fake_suite_app.exe" : L"tests\\ui\\ui_fake_foreign_app.exe");
    path_ = dir / name;
    ::CopyFileW(source.c_str(), path_.c_str(), FALSE);
    STARTUPINFOW startup = {sizeof(startup)};
    // The path is quoted because it may contain spaces. CreateProcessW may write into its command
    // line, hence the writable buffer from &command[0].
    std::wstring command = L"\"" + path_ + L"\"";
    if (::CreateProcessW(path_.c_str(), &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                         &startup, &info_)) {
      ::CloseHandle(info_.hThread);
      ::WaitForInputIdle(info_.hProcess, 2000);
    }
  }
  // Terminates, waits up to 5 s and closes the handle. This is harmless when the process has
  // already ended through Stop or through the code under test.
  ~StandIn() {
    if (info_.hProcess) {
      ::TerminateProcess(info_.hProcess, 0);
      ::WaitForSingleObject(info_.hProcess, 5000);
      ::CloseHandle(info_.hProcess);
    }
  }
  // A zero-timeout wait times out only while the process is still alive.
  bool Running() const { return info_.hProcess && ::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
  bool Ended(DWORD ms = 5000) const { return info_.hProcess && ::WaitForSingleObject(info_.hProcess, ms) == WAIT_OBJECT_0; }
  // Leaves the handle open so that Ended() and the destructor can still use it.
  void Stop() const { ::TerminateProcess(info_.hProcess, 0); ::WaitForSingleObject(info_.hProcess, 5000); }

 private:
  std::wstring path_;
  PROCESS_INFORMATION info_{};
};

// Scans until `count` processes named `name` are listed (a fresh process may need a moment
// before its modules can be read).
std::vector<std::wstring> ScanNames(RunningAppCheck& check, size_t minimum) {
  // Rescans for up to 5 s until at least `minimum` names are listed. It returns the last scan even
  // on timeout, which callers then check by size.
  std::vector<std::wstring> names;
  WaitUntil([&] {
    check.Scan();
    names.clear();
    for (size_t i = 0; i < check.Count(); ++i) names.push_back(check.NameAt(i));
    return names.size() >= minimum;
  }, 5000);
  return names;
}

TEST(RunningAppsTest, RawCompanyNameTestReadsTheFirstSevenCharacters) {
  // Builds raw bytes: the UTF-16 text "xxCompanyName" with its terminator, minus its first 4 bytes
  // so the block starts at the key. Then come `padding` zero bytes and the UTF-16 value with its
  // terminator.
  auto block = [](const std::wstring& value, size_t padding) {
    std::wstring text = L"xxCompanyName";
    text.push_back(L'\0');
    std::vector<BYTE> bytes(reinterpret_cast<const BYTE*>(text.data()),
                            reinterpret_cast<const BYTE*>(text.data() + text.size()));
    bytes.erase(bytes.begin(), bytes.begin() + 4);  // the key starts the block
    bytes.insert(bytes.end(), padding, 0);
    const BYTE* v = reinterpret_cast<const BYTE*>(value.c_str());
    bytes.insert(bytes.end(), v, v + (value.size() + 1) * sizeof(wchar_t));
    return bytes;
  };
  EXPECT_TRUE(running_apps::RawCompanyNameHasBrand(block(L"Tavo AG", 2)));
  EXPECT_TRUE(running_apps::RawCompanyNameHasBrand(block(L"tavo software", 2)));
  // "The Tavo" puts the final o of Tavo at character 8, one past the seven that are read.
  EXPECT_FALSE(running_apps::RawCompanyNameHasBrand(block(L"The Tavo Company", 2)));  // beyond 7 characters
  EXPECT_FALSE(running_apps::RawCompanyNameHasBrand(block(L"Other", 2)));
  std::vector<BYTE> cut = block(L"Tavo AG", 2);
  // The key with its terminator takes 24 bytes and the padding 2 more, so 30 bytes keep only two
  // characters of the value.
  cut.resize(30);
  EXPECT_FALSE(running_apps::RawCompanyNameHasBrand(cut));  // ends before the 7 characters
}

TEST(RunningAppsTest, StopCommandsFollowTheVersionTable) {
  struct Case {
    const wchar_t* name;
    WORD v[4];
    bool stop;
  } cases[] = {
      {L"Lantern.exe", {3, 8, 1, 14}, false}, {L"Lantern.exe", {3, 8, 1, 15}, true},
      {L"Lantern.exe", {3, 8, 2, 0}, true},   {L"lantern.EXE", {3, 9, 0, 0}, true},
      {L"Atrium.exe", {3, 7, 9, 99}, false},  {L"Atrium.exe", {4, 0, 0, 0}, true},
      {L"Morrow.exe", {19, 2, 3, 8}, false},  {L"Morrow.exe", {19, 2, 3, 9}, true},
      {L"Morrow.exe", {19, 2, 4, 0}, true},   {L"Morrow.exe", {19, 1, 9, 9}, false},
      {L"Keel.exe", {0, 0, 0, 0}, true},      {L"Conveyor.exe", {0, 0, 0, 0}, true},
      {L"Reel.exe", {99, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.stop, running_apps::ShouldStop(c.name, c.v[0], c.v[1], c.v[2], c.v[3]))
        << std::string(c.name, c.name + wcslen(c.name)) << " " << c.v[0] << "." << c.v[1] << "." << c.v[2] << "."
        << c.v[3];
  }
  // The switch depends on the name, and the full path is written unquoted even when it contains a
  // space.
  EXPECT_EQ(L"C:\\a b\\Lantern.exe /stopMediaServer", running_apps::StopCommandText(L"Lantern.exe", L"C:\\a b\\Lantern.exe"));
  EXPECT_EQ(L"C:\\Keel.exe /stop", running_apps::StopCommandText(L"Keel.exe", L"C:\\Keel.exe"));
}

// Two processes with the same suite name must both be listed, and the foreign Reel.exe must be
// logged as failing the brand check and left running.
TEST(RunningAppsTest, ListsEachSuiteProcessStopsAndTerminatesThemAndIgnoresForeignOnes) {
  ScratchDir dir;
  StandIn first(dir, L"Keel.exe", true), second(dir, L"Keel.exe", true), foreign(dir, L"Reel.exe", false);
  ASSERT_TRUE(first.Running() && second.Running() && foreign.Running());
  testing_support::LogCapture log;
  RunningAppCheck check;
  check.BuildTable();
  // BuildTable yields 40 entries.
  ASSERT_EQ(40u, check.Table().size());
  std::vector<std::wstring> names = ScanNames(check, 2);
  EXPECT_EQ((std::vector<std::wstring>{L"Keel.exe", L"Keel.exe"}), names);
  EXPECT_TRUE(log.Contains(L"Check is Tavo application failed: Reel.exe"));
  EXPECT_FALSE(check.ChromeRunning());

  check.StopSpecialApplications();
  check.TerminateSuiteApplications();
  EXPECT_TRUE(first.Ended());
  EXPECT_TRUE(second.Ended());
  EXPECT_TRUE(foreign.Running());
  // The stop commands start processes of their own that are not waited for; the termination
  // that follows at once may catch them too.
  EXPECT_EQ(2u, log.Count(L"Exit Tavo Application = " + dir / L"Keel.exe" + L" /stop"));
  EXPECT_LE(2u, log.Count(L"Terminal Tavo Application = Keel.exe"));
  EXPECT_EQ(0u, log.Count(L"Terminal Tavo Application = Reel.exe"));
}

TEST(RunningAppsTest, DialogListsTheApplicationsAndClosesThemAutomatically) {
  // The dialog strings must come from language 0x0411's table (ids 324 and 325). The UI language
  // is set back to 0x0409 once the dialog has closed.
  SetUiLanguage(0x0411);
  ScratchDir dir;
  StandIn app(dir, L"Lantern.exe", true);
  ASSERT_TRUE(app.Running());
  testing_support::LogCapture log;
  // A separate scan first confirms that the new process is visible, so the dialog cannot open
  // before its modules can be read.
  RunningAppCheck probe;
  probe.BuildTable();
  ASSERT_EQ(1u, ScanNames(probe, 1).size());

  std::wstring text, autoText, manualText;
  std::vector<std::wstring> lines;
  bool autoChosen = false;
  // Runs against the open dialog: records its texts, the automatic choice and the list lines, then
  // presses OK.
  ModalDriver driver([&](HWND dialog) {
    text = ItemText(dialog, IDC_PROCESS_TEXT);
    autoText = ItemText(dialog, IDC_PROCESS_AUTO);
    manualText = ItemText(dialog, IDC_PROCESS_MANUAL);
    autoChosen = ::IsDlgButtonChecked(dialog, IDC_PROCESS_AUTO) == BST_CHECKED;
    HWND list = ::GetDlgItem(dialog, IDC_PROCESS_LIST);
    for (int i = 0; i < ::SendMessageW(list, LB_GETCOUNT, 0, 0); ++i) {
      wchar_t line[MAX_PATH] = {};
      ::SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line));
      lines.push_back(line);
    }
    ::SendMessageW(::GetDlgItem(dialog, IDC_PROCESS_OK), BM_CLICK, 0, 0);
  });
  // With the automatic choice, the check returns true after closing Lantern.exe through one
  // /stopMediaServer command.
  EXPECT_TRUE(CheckRunningApplications(nullptr, false));
  ASSERT_TRUE(driver.Finish());
  SetUiLanguage(0x0409);
  std::wstring expected;
  LoadTableString(0x0411, 324, expected);
  EXPECT_EQ(expected, text);
  LoadTableString(0x0411, 325, expected);
  EXPECT_EQ(expected, autoText);
  EXPECT_TRUE(autoChosen);
  EXPECT_EQ(std::vector<std::wstring>{L"Lantern.exe"}, lines);
  EXPECT_TRUE(app.Ended());
  EXPECT_EQ(1u, log.Count(L"Exit Tavo Application = " + dir / L"Lantern.exe" + L" /stopMediaServer"));
}

TEST(RunningAppsTest, ManualChoiceStaysOpenWhileAnApplicationRunsAndClosesNothing) {
  ScratchDir dir;
  StandIn app(dir, L"Atrium.exe", true);
  ASSERT_TRUE(app.Running());
  RunningAppCheck probe;
  probe.BuildTable();
  ASSERT_EQ(1u, ScanNames(probe, 1).size());

  bool openWhileRunning = false;
  // The first OK comes while Atrium.exe is running and must leave the dialog open. The second OK
  // comes after Stop and lets the check finish.
  ModalDriver driver([&](HWND dialog) {
    ::SendMessageW(::GetDlgItem(dialog, IDC_PROCESS_MANUAL), BM_CLICK, 0, 0);
    ::SendMessageW(::GetDlgItem(dialog, IDC_PROCESS_OK), BM_CLICK, 0, 0);
    openWhileRunning = ::IsWindowVisible(dialog) != FALSE;
    app.Stop();
    ::SendMessageW(::GetDlgItem(dialog, IDC_PROCESS_OK), BM_CLICK, 0, 0);
  });
  EXPECT_TRUE(CheckRunningApplications(nullptr, false));
  ASSERT_TRUE(driver.Finish());
  EXPECT_TRUE(openWhileRunning);
  // The manual path must not leave stop-commands.txt in the scratch folder.
  EXPECT_FALSE(testing_support::FileExistsW(dir / L"stop-commands.txt"));
}

TEST(RunningAppsTest, CancelEndsTheCheck) {
  ScratchDir dir;
  StandIn app(dir, L"Conveyor.exe", true);
  RunningAppCheck probe;
  probe.BuildTable();
  ASSERT_EQ(1u, ScanNames(probe, 1).size());
  // Cancel makes the check return false and leaves the application running.
  ModalDriver driver([&](HWND dialog) { ::SendMessageW(::GetDlgItem(dialog, IDC_PROCESS_CANCEL), BM_CLICK, 0, 0); });
  EXPECT_FALSE(CheckRunningApplications(nullptr, false));
  ASSERT_TRUE(driver.Finish());
  EXPECT_TRUE(app.Running());
}

}  // namespace
