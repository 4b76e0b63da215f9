// The interactive wizard of the real installer, driven the way a user drives it (clicks, the
// close button, the popups) against the loopback account server and helpdesk: the welcome
// screen and its options, the installation to the completion screen and its action, the error
// screen's problem report, the close confirmation, the uninstall screens, the installation
// settings, the folder picker, the benchmark line's link, too little free space, the analytics
// hits and the exit codes of each road.
//
// With TAVO_WIZARD_SHOTS set (a folder) the walks save a picture of every screen there, and
// TAVO_WIZARD_LANGUAGE (a hexadecimal language id) switches the window's language from its
// list first; scripts/demo.sh --interactive uses both.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <map>

#include "DriverTestSupport.h"
#include "WizardWalk.h"
#include "common/TextConvert.h"
#include "net/NetTestSupport.h"
#include "resources/resource.h"

using namespace driver_test;
using namespace testing_support;
using namespace wizard_walk;
using nettest::json;
using nettest::TestServer;

namespace {

const char kHitPrefix[] = "Analytics hit queued: v=1&tid=&an=Morrow_StubInstaller&aid=com.tavo.morrow.stubinstaller";

std::wstring Hit(const std::string& rest) {
  std::string text = std::string(kHitPrefix) + rest + "\n";
  return std::wstring(text.begin(), text.end());
}

// Wine starts a file that is no PE image as a program of the Unix side; the callers wait for its
// effect, not for the process (Wine gives no handle to it).
bool RunUnixProgram(const std::string& program, const std::wstring& arguments) {
  return testing_support::StartUnixProgram(program, L"\"" + Utf8ToWide(program) + L"\" " + arguments);
}

ULONGLONG FreeBytes(const std::wstring& folder) {
  ULARGE_INTEGER available{};
  return GetDiskFreeSpaceExW((folder + L"\\").c_str(), &available, nullptr, nullptr) ? available.QuadPart : 0;
}

// A 64 MB file system (tmpfs) mounted on a scratch folder for the life of the object; mounting
// needs root, as the test suite has it.
class SmallDrive {
 public:
  SmallDrive() {
    unixPath_ = Utf8ToWide(nettest::UnixPath(folder_.path()));
    if (unixPath_.empty()) return;
    RunUnixProgram("/usr/bin/mount", L"-t tmpfs -o size=64m tavo-small \"" + unixPath_ + L"\"");
    mounted_ = WaitUntil([&] { return FreeBytes(folder_.path()) < (100ull << 20); }, 10000);
  }
  ~SmallDrive() {
    if (!mounted_) return;
    // Lazily: a Wine process may still hold the folder for a moment.
    RunUnixProgram("/usr/bin/umount", L"-l \"" + unixPath_ + L"\"");
    WaitUntil([&] { return FreeBytes(folder_.path()) >= (100ull << 20); }, 10000);
  }
  bool mounted() const { return mounted_; }
  std::wstring path() const { return folder_.path(); }

 private:
  ScratchDir folder_{L"small-drive"};
  std::wstring unixPath_;
  bool mounted_ = false;
};

}  // namespace

// Welcome -> accept -> Install Now -> progress -> completion -> Start. A setup that asks for a
// restart ends the same walk with the restart question, and "later" gives 3010.
TEST(WizardTest, InstallationWalksFromWelcomeToTheCompletionAction) {
  struct Case {
    const char* name;
    const char* setupParameter;
    DWORD exitCode;
  } cases[] = {{"setup succeeds", "/q", 0}, {"setup asks for a restart", "/exit:3010", 3010}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetRecordedConsent(1);
    ShowLanguageList(!EnvVar(L"TAVO_WIZARD_LANGUAGE").empty());
    WizardRun run;
    ASSERT_TRUE(run.Start(json::array({ManifestRoute(ManifestSetupItem("AlphaSetup.exe", "Alpha", c.setupParameter),
                                                     "launchfile=TavoHub.exe\n")})));
    // The application the completion action starts: a stand-in that records its start.
    std::wstring hub = run.install / L"TavoHub.exe";
    ASSERT_TRUE(CopyFileW(BuildPath(L"tests\\e2e\\fake-setup.exe").c_str(), hub.c_str(), FALSE));
    Shots shots(c.exitCode == 3010 ? L"install-restart" : L"install");
    HWND window = run.Launch();
    ASSERT_NE(nullptr, window);
    ChooseDemoLanguage(window);

    // Welcome: the agreement, the accept box, Install Now held back until it is ticked, and
    // the options area with the chosen folder and its free space.
    ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_MAIN_BUTTON); }, 10000));
    EXPECT_FALSE(Enabled(window, IDC_MAIN_BUTTON));
    HWND viewer = FindWindowExW(window, nullptr, L"RICHEDIT50W", nullptr);
    ASSERT_NE(nullptr, viewer);
    EXPECT_TRUE(IsWindowVisible(viewer));
    EXPECT_GT(SendMessageW(viewer, WM_GETTEXTLENGTH, 0, 0), 1000) << "the licence agreement is loaded";
    EXPECT_TRUE(Visible(window, IDC_INSTALL_FOLDER));
    EXPECT_EQ(run.install.path(), ItemText(window, IDC_INSTALL_FOLDER));
    EXPECT_TRUE(Visible(window, IDC_FREE_SPACE));
    EXPECT_TRUE(Visible(window, IDC_IMPROVEMENT));
    RECT welcome{};
    GetWindowRect(window, &welcome);
    shots.Take(window, L"welcome");

    Click(window, IDC_ACCEPT_EULA);
    ASSERT_TRUE(WaitUntil([&] { return Enabled(window, IDC_MAIN_BUTTON); }, 10000));
    shots.Take(window, L"welcome-accepted");
    Click(window, IDC_MAIN_BUTTON);

    // Progress, then the completion screen, with the options area closed.
    ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_PROGRESS_BAR); }, 30000));
    EXPECT_TRUE(WaitUntil([&] { return !Visible(window, IDC_INSTALL_FOLDER); }, 10000)) << "the options area closes";
    RECT progress{};
    GetWindowRect(window, &progress);
    EXPECT_LT(progress.bottom - progress.top, welcome.bottom - welcome.top);
    shots.Take(window, L"progress");
    ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_COMPLETE_BUTTON); }, 120000)) << Utf8(run.Log());
    EXPECT_FALSE(Visible(window, IDC_PROGRESS_BAR));
    EXPECT_FALSE(Visible(window, IDC_MAIN_BUTTON));
    if (EnglishRun()) {
      EXPECT_EQ(TableText(350), ItemText(window, IDC_SCREEN_TITLE));
      EXPECT_EQ(TableText(149), ItemText(window, IDC_COMPLETE_BUTTON)) << "a launch file is known";
    }
    shots.Take(window, L"completed");
    Click(window, IDC_COMPLETE_BUTTON);
    if (c.exitCode == 3010) {
      HWND restart = WaitForPopup(*run.program, window, 30000);
      ASSERT_NE(nullptr, restart);
      shots.Take(restart, L"restart-question");
      Answer(restart, IDCANCEL);
    }
    RunResult result = run.program->Wait(60000);
    const std::wstring log = run.Log();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(c.exitCode, result.exitCode) << Utf8(log);

    EXPECT_TRUE(Contains(log, L"] Info Install path :" + run.install.path() + L" Partition size:")) << Utf8(log);
    EXPECT_TRUE(Contains(log, L"Launch application path is : " + hub)) << Utf8(log);
    EXPECT_TRUE(WaitUntil([&] { return FileExistsW(hub + L".log"); }, 20000)) << "the application was started";
    // The analytics hits of the walk, in the order the screens came.
    size_t at = 0;
    for (const std::wstring& hit : {Hit("&t=screenview&cd=newInstall"), Hit("&t=screenview&cd=Welcome_Screen"),
                                    Hit("&t=event&ec=StubInstaller&el=StubInstaller&ea=installNow&cd6=1&cd5=0"),
                                    Hit("&t=screenview&cd=installProgress"), Hit("&t=screenview&cd=installCompleted")}) {
      size_t found = log.find(hit, at);
      EXPECT_NE(std::wstring::npos, found) << Utf8(hit);
      if (found != std::wstring::npos) at = found;
    }
    EXPECT_FALSE(Contains(log, L"ea=closeInstaller")) << "the completion action is no close";
  }
  ShowLanguageList(false);
}

// A manifest the server does not have: giving up shows the error screen, whose report form
// reaches the helpdesk; the report result's Close ends the run with -1.
TEST(WizardTest, ErrorScreenSendsTheProblemReportToTheHelpdesk) {
  ShowLanguageList(!EnvVar(L"TAVO_WIZARD_LANGUAGE").empty());
  WizardRun run;
  ASSERT_TRUE(run.Start(json::array({{{"prefix", "/api/install/"}, {"status", 404}, {"body", "gone"}}})));
  Shots shots(L"error");
  HWND window = run.Launch();
  ASSERT_NE(nullptr, window);
  StartInstallation(window);
  HWND retry = WaitForPopup(*run.program, window, 90000);
  ASSERT_NE(nullptr, retry) << Utf8(run.Log());
  shots.Take(retry, L"retry-question");
  Answer(retry, IDCANCEL);

  ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_MAIN_BUTTON) && !Visible(window, IDC_PROGRESS_BAR); }, 30000));
  if (EnglishRun()) {
    EXPECT_EQ(TableText(141), ItemText(window, IDC_SCREEN_TITLE));
    EXPECT_EQ(TableText(141), ItemText(window, IDC_MAIN_BUTTON));
  }
  EXPECT_TRUE(Contains(ItemText(window, IDC_SCREEN_TEXT), L"<a>")) << "the screen text links to the FAQ";
  shots.Take(window, L"error");

  Click(window, IDC_MAIN_BUTTON);
  HWND form = WaitForPopup(*run.program, window, 30000);
  ASSERT_NE(nullptr, form);
  ASSERT_NE(nullptr, GetDlgItem(form, IDC_REPORT_NAME));
  SetText(form, IDC_REPORT_NAME, L"Ann Lee");
  SetText(form, IDC_REPORT_EMAIL, L"ann@mail.de");
  SetText(form, IDC_REPORT_SUBJECT, L"No manifest");
  SetText(form, IDC_REPORT_MESSAGE, L"It stopped.\r\nSee <b>this</b> & that");
  ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(GetDlgItem(form, IDOK)) != FALSE; }, 10000));
  shots.Take(form, L"report-form");
  Answer(form, IDOK);

  const std::wstring errorText = ItemText(window, IDC_SCREEN_TEXT);
  ASSERT_TRUE(WaitUntil([&] { return ItemText(window, IDC_SCREEN_TEXT) != errorText; }, 60000));
  if (EnglishRun()) {
    EXPECT_EQ(TableText(136), ItemText(window, IDC_SCREEN_TEXT)) << "the helpdesk answered 201";
    EXPECT_EQ(TableText(142), ItemText(window, IDC_MAIN_BUTTON));
  }
  EXPECT_TRUE(Enabled(window, IDC_MAIN_BUTTON));
  shots.Take(window, L"report-result");

  auto tickets = run.server->RequestsFor("/api/v2/tickets");
  ASSERT_EQ(1u, tickets.size());
  std::map<std::string, std::string> parts;
  for (const json& part : tickets[0]["ticket"]["parts"]) parts[part.value("name", "")] = part.value("value", "");
  EXPECT_EQ("Ann Lee", parts["name"]);
  EXPECT_EQ("ann@mail.de", parts["email"]);
  EXPECT_EQ("No manifest", parts["subject"]);
  // The user's text stays text: markup is escaped before the line breaks and blanks are
  // turned into their HTML forms.
  EXPECT_EQ("It&nbsp;stopped.<br/>See&nbsp;&lt;b&gt;this&lt;/b&gt;&nbsp;&amp;&nbsp;that", parts["description"]);

  Click(window, IDC_MAIN_BUTTON);
  RunResult result = run.program->Wait(30000);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(kFailed, result.exitCode);
  ShowLanguageList(false);
}

// Closing while the installation runs asks first: Cancel keeps it going, OK ends it with -1.
TEST(WizardTest, ClosingDuringTheInstallationAsksForConfirmation) {
  ShowLanguageList(!EnvVar(L"TAVO_WIZARD_LANGUAGE").empty());
  WizardRun run;
  ASSERT_TRUE(run.Start(json::array({ManifestRoute(ManifestSetupItem("AlphaSetup.exe", "Alpha", "/sleep:15000"))})));
  Shots shots(L"close");
  HWND window = run.Launch();
  ASSERT_NE(nullptr, window);
  StartInstallation(window);
  ASSERT_TRUE(WaitUntil([&] { return Contains(run.Log(), L"AlphaSetup.exe"); }, 60000));
  ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_PROGRESS_BAR); }, 30000));

  PostMessageW(window, WM_CLOSE, 0, 0);
  HWND confirm = WaitForPopup(*run.program, window, 30000);
  ASSERT_NE(nullptr, confirm);
  if (EnglishRun()) EXPECT_EQ(TableText(144), MessageBoxText(confirm));
  shots.Take(confirm, L"close-confirmation");
  Answer(confirm, IDCANCEL);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(confirm); }, 10000));
  EXPECT_FALSE(run.program->Ended(500)) << "Cancel keeps the installation going";
  EXPECT_TRUE(Visible(window, IDC_PROGRESS_BAR));

  Click(window, IDC_CLOSE_BUTTON);
  confirm = WaitForPopup(*run.program, window, 30000);
  ASSERT_NE(nullptr, confirm);
  Answer(confirm, IDOK);
  RunResult result = run.program->Wait(30000);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(kFailed, result.exitCode);
  const std::wstring log = run.Log();
  EXPECT_EQ(2u, [&] {
    size_t n = 0;
    for (size_t at = log.find(L"ea=closeInstaller"); at != std::wstring::npos; at = log.find(L"ea=closeInstaller", at + 1))
      ++n;
    return n;
  }()) << "each close request is an event";
  ShowLanguageList(false);
}

// Closing while a setup runs and the next component is fetched ahead of its step ends both:
// the run ends with -1, the fetch stops with it and the next setup never runs.
TEST(WizardTest, ClosingWhileTheNextComponentArrivesStopsTheFetchToo) {
  WizardRun run;
  const std::string beta = ReadFileBytes(BuildPath(L"tests\\e2e\\fake-setup.exe")) + std::string(4 << 20, 'x');
  WriteFileBytes(run.files / L"BetaSetup.exe", beta);
  // About 13 s for the whole body: still arriving when the window closes.
  json slow = {{"path", "/files/BetaSetup.exe"}, {"file", "BetaSetup.exe"}, {"body_mode", "slow"},
               {"chunk", 16384}, {"interval_ms", 50}};
  ASSERT_TRUE(run.Start(json::array({ManifestRoute(ManifestSetupItem("AlphaSetup.exe", "Alpha", "/sleep:20000") +
                                                   ManifestSetupItem("BetaSetup.exe", "Beta", "/q")),
                                     slow})));
  HWND window = run.Launch();
  ASSERT_NE(nullptr, window);
  StartInstallation(window);
  ASSERT_TRUE(WaitUntil([&] { return !run.server->RequestsFor("/files/BetaSetup.exe").empty(); }, 60000))
      << Utf8(run.Log());
  ASSERT_EQ(std::wstring::npos, run.Log().find(L"Exec exitcode=")) << "the first setup must still run";

  PostMessageW(window, WM_CLOSE, 0, 0);
  HWND confirm = WaitForPopup(*run.program, window, 30000);
  ASSERT_NE(nullptr, confirm);
  Answer(confirm, IDOK);
  RunResult result = run.program->Wait(30000);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(kFailed, result.exitCode);

  const std::wstring copy = run.temp / L"TavoInstaller\\zbtq2\\BetaSetup.exe";
  auto size = [&] {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return GetFileAttributesExW(copy.c_str(), GetFileExInfoStandard, &data) ? static_cast<int64_t>(data.nFileSizeLow)
                                                                             : int64_t{-1};
  };
  const int64_t atEnd = size();
  Sleep(1500);
  EXPECT_EQ(atEnd, size()) << "the fetch went on after the run ended";
  EXPECT_LT(atEnd, static_cast<int64_t>(beta.size()));
  EXPECT_EQ(1u, run.server->RequestsFor("/files/BetaSetup.exe").size());
  EXPECT_TRUE(FakeSetupRuns(copy).empty());
}

// The uninstall welcome names the target, has no agreement or options, and starts at once.
TEST(WizardTest, UninstallWelcomeNamesTheTargetAndClosesWithoutAQuestion) {
  WizardRun run;
  ASSERT_TRUE(run.Start(json::array()));
  Shots shots(L"uninstall");
  HWND window = run.LaunchUninstall(L"Tavo Player");
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_MAIN_BUTTON); }, 10000));
  std::wstring title = TableText(314);
  title.replace(title.find(L"[PRODUCTNAME]"), 13, L"Tavo Player");
  EXPECT_EQ(title, ItemText(window, IDC_SCREEN_TITLE));
  EXPECT_EQ(TableText(357), ItemText(window, IDC_MAIN_BUTTON));
  EXPECT_TRUE(Enabled(window, IDC_MAIN_BUTTON));
  HWND viewer = FindWindowExW(window, nullptr, L"RICHEDIT50W", nullptr);
  EXPECT_FALSE(viewer && IsWindowVisible(viewer));
  EXPECT_FALSE(Visible(window, IDC_INSTALL_FOLDER));
  shots.Take(window, L"uninstall-welcome");
  PostMessageW(window, WM_CLOSE, 0, 0);
  RunResult result = run.program->Wait(30000);
  EXPECT_FALSE(result.timedOut) << "no confirmation on the uninstall welcome";
}

namespace {

// A registered product for the uninstall walks: its uninstall entry (in the installer's view of
// the registry) naming a scratch folder, and a second bookkeeping value, so that removing it
// leaves the installer's own folder alone. Everything goes when the object does.
class RegisteredProduct {
 public:
  explicit RegisteredProduct(std::wstring name) : name_(std::move(name)) {
    CreateFolders(folder_.path());
    WriteFileBytes(folder_ / L"player.exe", "stand-in");
    SetValue(kUninstallKey + name_, L"InstallLocation", folder_.path());
    SetValue(kBookkeepingKey, folder_.path(), name_);
    SetValue(kBookkeepingKey, kOtherLocation, L"Tavo Other");
  }
  ~RegisteredProduct() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kUninstallKey + name_).c_str());
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBookkeepingKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, folder_.path().c_str());
      RegDeleteValueW(key, kOtherLocation);
      RegCloseKey(key);
    }
  }
  bool EntryExists() const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kUninstallKey + name_).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }

 private:
  static constexpr const wchar_t* kBookkeepingKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\tavopack\\0";
  static constexpr const wchar_t* kOtherLocation = L"C:\\Tavo Other";
  const std::wstring kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  static void SetValue(const std::wstring& path, const std::wstring& name, const std::wstring& data) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      return;
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  std::wstring name_;
  ScratchDir folder_{L"registered-product"};
};

// An uninstall run of `target` with Uninstall Now pressed; null when its window did not come.
HWND StartUninstallation(WizardRun& run, const std::wstring& target) {
  if (!run.Start(json::array())) return nullptr;
  HWND window = run.LaunchUninstall(target);
  if (!window || !WaitUntil([&] { return Visible(window, IDC_MAIN_BUTTON) && Enabled(window, IDC_MAIN_BUTTON); }, 10000))
    return nullptr;
  Click(window, IDC_MAIN_BUTTON);
  return window;
}

}  // namespace

// Uninstall Now -> progress -> completion, which counts its 30 seconds down and ends the run.
TEST(WizardTest, UninstallCompletionCountsDownAndEndsByItself) {
  RegisteredProduct product(L"Tavo Demo Player");
  Shots shots(L"uninstall");
  WizardRun run;
  HWND window = StartUninstallation(run, L"Tavo Demo Player");
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_PROGRESS_BAR) || Visible(window, IDC_COMPLETE_BUTTON); }, 30000));
  // A step that ends at once may already have moved on to the completion title.
  const std::wstring title = ItemText(window, IDC_SCREEN_TITLE);
  EXPECT_TRUE(title == TableText(353) || title == TableText(354)) << Utf8(title);
  shots.Take(window, L"uninstall-progress");
  ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_COMPLETE_BUTTON); }, 60000)) << Utf8(run.Log());
  EXPECT_EQ(TableText(354), ItemText(window, IDC_SCREEN_TITLE));
  EXPECT_EQ(TableText(142), ItemText(window, IDC_COMPLETE_BUTTON));
  std::wstring first = ItemText(window, IDC_SECONDARY_TEXT);
  EXPECT_TRUE(Visible(window, IDC_SECONDARY_TEXT));
  shots.Take(window, L"uninstall-completed");
  // The count goes down once a second and the window ends the run when it reaches 0.
  EXPECT_TRUE(WaitUntil([&] { return ItemText(window, IDC_SECONDARY_TEXT) != first; }, 5000));
  RunResult result = run.program->Wait(60000);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(0u, result.exitCode) << Utf8(run.Log());
  EXPECT_FALSE(product.EntryExists());
}

// A product that is not installed cannot be removed: the run ends on the error screen, with
// its problem-report button and no word of success, and closing it ends the run with -1.
TEST(WizardTest, UninstallThatFailsEndsOnTheErrorScreen) {
  Shots shots(L"uninstall");
  WizardRun run;
  HWND window = StartUninstallation(run, L"Tavo Player");
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(WaitUntil([&] { return ItemText(window, IDC_MAIN_BUTTON) == TableText(141); }, 60000)) << Utf8(run.Log());
  EXPECT_TRUE(Visible(window, IDC_MAIN_BUTTON));
  EXPECT_TRUE(Enabled(window, IDC_MAIN_BUTTON));
  EXPECT_FALSE(Visible(window, IDC_COMPLETE_BUTTON));
  EXPECT_FALSE(Visible(window, IDC_SECONDARY_TEXT)) << "no countdown";
  EXPECT_EQ(TableText(141), ItemText(window, IDC_SCREEN_TITLE));
  std::wstring problem = TableText(221);
  problem.replace(problem.find(L"[PRODUCTNAME]"), 13, L"Tavo Player");
  EXPECT_EQ(problem + TableText(370), ItemText(window, IDC_SCREEN_TEXT));
  EXPECT_NE(TableText(354), ItemText(window, IDC_SCREEN_TITLE));
  shots.Take(window, L"uninstall-failed");
  // Nothing closes it by itself.
  EXPECT_FALSE(run.program->Ended(2000));
  PostMessageW(window, WM_CLOSE, 0, 0);
  RunResult result = run.program->Wait(30000);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(kFailed, result.exitCode);
  EXPECT_TRUE(Contains(run.Log(), L"install Tavo Player failed, error code:-1")) << Utf8(run.Log());
}

// The partner offer needs a local manifest that asks for it, Google Chrome and English: without
// Chrome the log says so and the offer stays hidden; with Chrome its box shows, ticked, in the
// options area.
TEST(WizardTest, PartnerOfferShowsOnlyWhereChromeIsInstalled) {
  if (!EnglishRun()) GTEST_SKIP() << "the offer is made in English only";
  const wchar_t kChromeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Google Chrome";
  for (bool chrome : {false, true}) {
    SCOPED_TRACE(chrome ? "Chrome installed" : "no Chrome");
    if (chrome) {
      HKEY key = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kChromeKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                               nullptr));
      RegCloseKey(key);
    }
    WizardRun run;
    ASSERT_TRUE(run.Start(json::array()));
    // A local manifest lies in the "TavoInstaller" folder beside the installer.
    ScratchDir folder(L"local");
    std::wstring exe = folder / L"TavoInstaller.exe";
    ASSERT_TRUE(CopyFileW(InstallerExePath().c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(CreateFolders(folder / L"TavoInstaller"));
    ASSERT_TRUE(WriteFileBytes(folder / L"TavoInstaller\\local.ini",
                               "[setup]\r\nproductionname=Tavo Studio\r\nsearchonsite=yes\r\n"));
    RunOptions options = run.Options();
    options.exe = exe;
    HWND window = run.Launch({L"/nomutexcheck", L"/noselfupdate"}, options);
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_MAIN_BUTTON); }, 10000));
    EXPECT_EQ(chrome, Visible(window, IDC_OFFER_CHECK));
    if (chrome) EXPECT_EQ(BST_CHECKED, SendMessageW(GetDlgItem(window, IDC_OFFER_CHECK), BM_GETCHECK, 0, 0));
    CloseInstallerWindow(*run.program, window);
    EXPECT_FALSE(run.program->Wait(30000).timedOut);
    EXPECT_EQ(!chrome, Contains(run.Log(), L"] Info Chrome is not installed.\n"));
    if (chrome) RegDeleteKeyW(HKEY_CURRENT_USER, kChromeKey);
  }
}

// A line with selectable products opens the installation settings from the welcome screen:
// Cancel keeps every product, OK with a product unticked leaves it out of the run.
TEST(WizardTest, InstallationSettingsChoiceReachesTheRun) {
  ShowLanguageList(!EnvVar(L"TAVO_WIZARD_LANGUAGE").empty());
  WizardRun run;
  ASSERT_TRUE(run.Start(json::array({ManifestRoute(ManifestSetupItem("AlphaSetup.exe", "Alpha", "/q") +
                                                   ManifestSetupItem("BetaSetup.exe", "Beta", "/q"))})));
  WriteFileBytes(run.files / L"BetaSetup.exe", ReadFileBytes(BuildPath(L"tests\\e2e\\fake-setup.exe")));
  Shots shots(L"settings");
  HWND window = run.Launch({L"/installid", L"tavoplus"});
  ASSERT_NE(nullptr, window);
  ChooseDemoLanguage(window);
  // The button waits for the manifest that lists the products.
  ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_INSTALL_SETTINGS) && Enabled(window, IDC_INSTALL_SETTINGS); },
                        60000)) << Utf8(run.Log(L"tavoplus"));

  // Rows: the hub (fixed), then the manifest's products in their order.
  auto openSettings = [&] {
    Click(window, IDC_INSTALL_SETTINGS);
    HWND dialog = WaitForPopup(*run.program, window, 30000);
    EXPECT_TRUE(dialog && WaitUntil([&] { return FindDescendant(dialog, kHubRowId + 2) != nullptr; }, 10000));
    return dialog;
  };
  HWND dialog = openSettings();
  ASSERT_NE(nullptr, dialog);
  HWND beta = FindDescendant(dialog, kHubRowId + 2);
  EXPECT_EQ(L"Tavo Beta", TextOf(beta));
  EXPECT_FALSE(IsWindowEnabled(FindDescendant(dialog, kHubRowId))) << "the hub's row cannot be unticked";
  // Three short rows fit the list: it has nothing to scroll.
  const LONG listStyle = GetWindowLongW(GetParent(beta), GWL_STYLE);
  EXPECT_FALSE(listStyle & WS_HSCROLL) << "no horizontal scroll bar";
  EXPECT_FALSE(listStyle & WS_VSCROLL) << "no vertical scroll bar";
  EXPECT_TRUE(ButtonChecked(beta));
  PostMessageW(beta, BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return !ButtonChecked(beta); }, 10000));
  EXPECT_TRUE(ButtonChecked(GetDlgItem(dialog, IDC_SETTINGS_CUSTOM)));
  Answer(dialog, IDCANCEL);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }, 10000));

  dialog = openSettings();
  ASSERT_NE(nullptr, dialog);
  beta = FindDescendant(dialog, kHubRowId + 2);
  EXPECT_TRUE(ButtonChecked(beta)) << "Cancel changed nothing";
  EXPECT_TRUE(ButtonChecked(GetDlgItem(dialog, IDC_SETTINGS_FULL)));
  PostMessageW(beta, BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return !ButtonChecked(beta); }, 10000));
  shots.Take(dialog, L"installation-settings");
  Answer(dialog, IDOK);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }, 10000));

  StartInstallation(window);
  ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_COMPLETE_BUTTON); }, 120000)) << Utf8(run.Log(L"tavoplus"));
  CloseInstallerWindow(*run.program, window);
  EXPECT_FALSE(run.program->Wait(30000).timedOut);
  const std::wstring log = run.Log(L"tavoplus");
  EXPECT_TRUE(Contains(log, L"] Info Installation Settings : Custom Installation\n")) << Utf8(log);
  EXPECT_TRUE(Contains(log, L"] Info Installation Settings : Tavo Beta is unselected\n"));
  EXPECT_FALSE(Contains(log, L"Tavo Alpha is unselected"));
  EXPECT_EQ(1u, run.server->RequestsFor("/files/AlphaSetup.exe").size());
  EXPECT_TRUE(run.server->RequestsFor("/files/BetaSetup.exe").empty()) << "the unticked product is left out";
  ShowLanguageList(false);
}

// The benchmark line's completion link starts the benchmark when it is installed (launch id
// 273), else opens its web page; either way the run ends with 0.
TEST(WizardTest, BenchmarkLinkStartsTheBenchmarkOrOpensItsPage) {
  const wchar_t kBenchmarkKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\tavopack\\273";
  for (bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "benchmark installed" : "no benchmark");
    ShowLanguageList(!EnvVar(L"TAVO_WIZARD_LANGUAGE").empty());
    WizardRun run;
    ASSERT_TRUE(run.Start(json::array({ManifestRoute(ManifestSetupItem("AlphaSetup.exe", "Alpha", "/q"))})));
    std::wstring benchmark = run.install / L"TavoBench.exe";
    if (installed) {
      ASSERT_TRUE(CreateFolders(run.install.path()));
      ASSERT_TRUE(CopyFileW(BuildPath(L"tests\\e2e\\fake-setup.exe").c_str(), benchmark.c_str(), FALSE));
      HKEY key = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBenchmarkKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                                               &key, nullptr));
      const wchar_t stamp[] = L"2026-01-01 10:00:00";
      RegSetValueExW(key, benchmark.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(stamp), sizeof(stamp));
      RegCloseKey(key);
    }
    Shots shots(L"benchmark");
    HWND window = run.Launch({L"/installid", L"tavobench"});
    ASSERT_NE(nullptr, window);
    StartInstallation(window);
    ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_COMPLETE_BUTTON); }, 120000)) << Utf8(run.Log(L"tavobench"));
    EXPECT_TRUE(Visible(window, IDC_COMPLETION_LINK));
    if (EnglishRun()) {
      EXPECT_EQ(TableText(371), ItemText(window, IDC_SCREEN_TEXT));
      EXPECT_EQ(TableText(159), ItemText(window, IDC_COMPLETION_LINK));
    }
    if (installed) shots.Take(window, L"completed");
    // A click of the link: the mouse button released over it.
    PostMessageW(GetDlgItem(window, IDC_COMPLETION_LINK), WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    RunResult result = run.program->Wait(60000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(0u, result.exitCode);
    const std::wstring log = run.Log(L"tavobench");
    if (installed) {
      EXPECT_TRUE(WaitUntil([&] { return FileExistsW(benchmark + L".log"); }, 20000)) << "the benchmark was started";
      EXPECT_FALSE(Contains(log, L"Open web page:")) << Utf8(log);
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, kBenchmarkKey);
    } else {
      EXPECT_TRUE(Contains(log, L"] Info Open web page: https://www.tavo.example/redir.php?id=15242\n")) << Utf8(log);
    }
  }
  ShowLanguageList(false);
}

// The install folder on a drive with less than 3 GB free: the interactive run warns (message
// 251, the free space in the options area) and stays on the welcome screen, so that closing it
// ends the run with -1; a silent run ends at once with 6016.
TEST(WizardTest, TooLittleFreeSpaceWarnsOrEndsASilentRun) {
  SmallDrive drive;
  if (!drive.mounted()) GTEST_SKIP() << "a small file system cannot be mounted here (needs root)";
  const std::wstring folder = drive.path() + L"\\Tavo";
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "interactive");
    ShowLanguageList(!silent && !EnvVar(L"TAVO_WIZARD_LANGUAGE").empty());
    WizardRun run;
    ASSERT_TRUE(run.Start(json::array({ManifestRoute(ManifestSetupItem("AlphaSetup.exe", "Alpha", "/q"))})));
    std::vector<std::wstring> args{L"/nomutexcheck", L"/noselfupdate", L"/installpath", folder};
    RunResult result;
    if (silent) {
      args.push_back(L"/silent");
      run.program = std::make_unique<RunningProgram>(args, run.Options());
      result = run.program->Wait(120000);
      EXPECT_EQ(6016u, result.exitCode) << Utf8(run.Log());
    } else {
      Shots shots(L"low-space");
      HWND window = run.Launch(args, run.Options());
      ASSERT_NE(nullptr, window);
      StartInstallation(window);
      HWND warning = WaitForPopup(*run.program, window, 30000);
      ASSERT_NE(nullptr, warning) << Utf8(run.Log());
      if (EnglishRun()) {
        EXPECT_EQ(TableText(251), MessageBoxText(warning));
        std::wstring space = TableText(361);
        space.replace(space.find(L"[FREESPACE]"), 11, L"0");
        space.replace(space.find(L"[TOTALSPACE]"), 12, L"0");
        EXPECT_EQ(space, ItemText(window, IDC_FREE_SPACE));
      }
      EXPECT_TRUE(Visible(window, IDC_FREE_SPACE)) << "the options area shows the free space";
      shots.Take(window, L"welcome");
      shots.Take(warning, L"warning");
      Answer(warning, IDOK);
      ASSERT_TRUE(WaitUntil([&] { return !IsWindow(warning); }, 10000));
      EXPECT_TRUE(Visible(window, IDC_ACCEPT_EULA)) << "the welcome screen stays";
      EXPECT_FALSE(Visible(window, IDC_PROGRESS_BAR));
      CloseInstallerWindow(*run.program, window);
      result = run.program->Wait(30000);
      EXPECT_EQ(kFailed, result.exitCode);
    }
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(Contains(run.Log(), L"] Error Not enough free space (install drive 0 GB")) << Utf8(run.Log());
    EXPECT_TRUE(run.server->RequestsFor("/api/install/zbtq2").empty()) << "nothing was fetched";
  }
  ShowLanguageList(false);
}

// The install folder chosen with the folder picker: Cancel keeps the folder, a subfolder picked
// in the picker's tree (its keyboard: Right opens a folder, then moves into its first child)
// becomes the install folder as it is, and the run installs there. The picker's edit box is not
// used: Wine's picker answers with the folder selected in the tree whatever the box says.
TEST(WizardTest, BrowseForFolderChangesTheInstallFolder) {
  if (!EnglishRun()) GTEST_SKIP() << "no screen of its own";
  WizardRun run;
  ASSERT_TRUE(run.Start(json::array({ManifestRoute(ManifestSetupItem("AlphaSetup.exe", "Alpha", "/q"))})));
  const std::wstring chosen = run.install / L"Chosen";
  ASSERT_TRUE(CreateFolders(chosen));
  HWND window = run.Launch();
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_BROWSE_FOLDER); }, 10000));
  auto openPicker = [&] {
    Click(window, IDC_BROWSE_FOLDER);
    HWND picker = WaitForPopup(*run.program, window, 30000);
    // The tree fills and selects the current folder once the picker is up.
    EXPECT_TRUE(picker && WaitUntil([&] {
      HWND tree = FindWindowExW(picker, nullptr, L"SysTreeView32", nullptr);
      return tree && SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0) != 0;
    }, 10000));
    return picker;
  };
  HWND picker = openPicker();
  ASSERT_NE(nullptr, picker);
  Answer(picker, IDCANCEL);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(picker); }, 10000));
  EXPECT_EQ(run.install.path(), ItemText(window, IDC_INSTALL_FOLDER)) << "Cancel keeps the folder";

  picker = openPicker();
  ASSERT_NE(nullptr, picker);
  HWND tree = FindWindowExW(picker, nullptr, L"SysTreeView32", nullptr);
  const LPARAM selected = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
  for (int i = 0; i < 2; ++i) {
    PostMessageW(tree, WM_KEYDOWN, VK_RIGHT, 0);
    PostMessageW(tree, WM_KEYUP, VK_RIGHT, 0);
    Sleep(300);
  }
  ASSERT_TRUE(WaitUntil([&] { return SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0) != selected; }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return TextOf(FindWindowExW(picker, nullptr, L"Edit", nullptr)) == L"Chosen"; }, 10000));
  Answer(picker, IDOK);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(picker); }, 10000));
  EXPECT_TRUE(WaitUntil([&] { return ItemText(window, IDC_INSTALL_FOLDER) == chosen; }, 10000))
      << Utf8(ItemText(window, IDC_INSTALL_FOLDER));

  StartInstallation(window);
  ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_COMPLETE_BUTTON); }, 120000)) << Utf8(run.Log());
  CloseInstallerWindow(*run.program, window);
  EXPECT_FALSE(run.program->Wait(30000).timedOut);
  EXPECT_TRUE(Contains(run.Log(), L"] Info Install path :" + chosen + L" Partition size:")) << Utf8(run.Log());
}
