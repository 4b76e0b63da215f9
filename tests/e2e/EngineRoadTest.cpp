// Roads through the install engine walked with the real installer: a retry that has nothing to
// fetch again, a hidden run that is left without steps or without its hub, the hub's run reading
// the recorded file association choice, the usage record's offer and download outcome, and the analytics events of
// the download and install steps. Interactive walks keep the self-update check on, answered by
// the loopback account server with no update.
#include <gtest/gtest.h>

#include <windows.h>

#include "DriverTestSupport.h"
#include "WizardWalk.h"
#include "net/NetTestSupport.h"
#include "resources/resource.h"

using namespace driver_test;
using namespace testing_support;
using namespace wizard_walk;
using nettest::json;
using nettest::TestServer;

namespace {

bool ErrorScreenShown(HWND window) {
  return Visible(window, IDC_MAIN_BUTTON) && !Visible(window, IDC_PROGRESS_BAR) && !Visible(window, IDC_ACCEPT_EULA);
}

// "Analytics hit queued: ..." of an event, as the log ends its line.
std::wstring EventHit(const std::wstring& action) {
  return L"&t=event&ec=StubInstaller&el=StubInstaller&ea=" + action + L"\n";
}

// The installer, the account server (no update; the routes given) with the fake setup under
// /files/, a private %TEMP% and a folder to install into.
struct EngineRoad {
  ScratchDir temp{L"temp"};
  ScratchDir files{L"files"};
  ScratchDir install{L"install"};
  std::unique_ptr<TestServer> server;
  std::unique_ptr<RunningProgram> program;

  bool Start(json routes) {
    WriteFileBytes(files / L"AlphaSetup.exe", ReadFileBytes(BuildPath(L"tests\\e2e\\fake-setup.exe")));
    routes.push_back({{"path", "/api/update/check"}, {"body", "{\"code\":0,\"result\":[]}"},
                      {"content_type", "application/json"}});
    TestServer::Options options;
    options.root = files.path();
    options.routes = routes;
    server = std::make_unique<TestServer>(options);
    return server->ok();
  }
  RunOptions Options(const std::wstring& exe = L"") const {
    RunOptions options;
    options.exe = exe;
    options.tempDir = temp.path();
    options.timeoutMs = 180000;
    options.env[L"TAVO_ACCOUNT_ORIGIN"] = server->Url(L"");
    return options;
  }
  // The main window of an interactive run (self-update check on), once the check is over (a
  // run with a local manifest makes none).
  HWND Launch(std::vector<std::wstring> args, const std::wstring& exe = L"") {
    args.insert(args.end(), {L"/nomutexcheck", L"/installpath", install.path()});
    program = std::make_unique<RunningProgram>(args, Options(exe));
    HWND window = program->WaitForWindow(kMainWindowTitle, 60000);
    if (window && exe.empty()) {
      EXPECT_TRUE(WaitUntil([&] { return Contains(Log(), L"] Debug Checking self update Succ.\r\n"); }, 60000));
    }
    return window;
  }
  // An installer copy with a local manifest in the "TavoInstaller" folder beside it.
  std::wstring LocalManifestInstaller(const ScratchDir& folder, const std::string& manifest) const {
    const std::wstring exe = folder / L"TavoInstaller.exe";
    EXPECT_TRUE(CopyFileW(InstallerExePath().c_str(), exe.c_str(), FALSE));
    EXPECT_TRUE(CreateFolders(folder / L"TavoInstaller"));
    std::string text = manifest;
    const std::string mark = "http://127.0.0.1:{http_port}", origin = Utf8(server->Url(L""));
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.replace(at, mark.size(), origin);
    EXPECT_TRUE(WriteFileBytes(folder / L"TavoInstaller\\local.ini", text));
    return exe;
  }
  std::wstring Log(const std::wstring& id = L"zbtq2") const {
    std::wstring text;
    for (const std::wstring& file : InstallerLogFiles(temp.path(), id)) text += ReadUtf16File(file);
    return text;
  }
  // Accept, Install Now, and the retry prompt that the manifest's failure brings (null when
  // none came).
  HWND WalkToRetryPrompt(HWND window) {
    StartInstallation(window);
    HWND retry = WaitForPopup(*program, window, 60000);
    EXPECT_NE(nullptr, retry) << Utf8(Log());
    return retry;
  }
  // The usage record the run posted ("" when none or not exactly one).
  std::string StatRecord() {
    auto stats = server->RequestsFor("/api/stat");
    return stats.size() == 1 ? stats[0]["stat"].value("record", "") : std::string();
  }
};

}  // namespace

// A manifest error where no manifest was downloaded (a local manifest, an action text) has
// nothing to fetch again: Retry gives up to the error screen instead of replaying an empty step
// on the progress page, and no countdown retries by itself.
TEST(EngineRoadTest, RetryWithNoManifestDownloadGivesUpToTheErrorScreen) {
  const std::wstring noFileItem = L"{\"id\":\"a\",\"uninstallid\":\"Tavo Alpha\",\"displayname\":\"Tavo Alpha\"}";
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "local manifest lacking a key" : "action text lacking a key");
    EngineRoad road;
    ASSERT_TRUE(road.Start(json::array()));
    ScratchDir folder(L"local");
    HWND window = local ? road.Launch({}, road.LocalManifestInstaller(
                                               folder, "[setup]\nproductionname=Tavo Studio\n[action_alpha]\n"
                                                       "uninstallid=Tavo Alpha\ndisplayname=Tavo Alpha\n"))
                        : road.Launch({L"/install", noFileItem});
    ASSERT_NE(nullptr, window);
    HWND retry = road.WalkToRetryPrompt(window);
    ASSERT_NE(nullptr, retry);
    Answer(retry, IDOK);
    EXPECT_TRUE(WaitUntil([&] { return ErrorScreenShown(window); }, 20000)) << Utf8(road.Log());
    CloseInstallerWindow(*road.program, window);
    RunResult result = road.program->Wait(30000);
    const std::wstring log = road.Log();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(kFailed, result.exitCode) << Utf8(log);
    EXPECT_TRUE(Contains(log, L"] Debug Ini Error - no manifest download to try again\n")) << Utf8(log);
    EXPECT_TRUE(Contains(log, L"] Debug Ini Error - User skip\n"));
    EXPECT_FALSE(Contains(log, L"Ini Error - User try again"));
  }
}

// A hidden run whose action text yields no step has nobody to close its window: it ends with -1
// and says why.
TEST(EngineRoadTest, SilentRunWithoutStepsEnds) {
  for (const wchar_t* text : {L"[]", L"not an action"}) {
    SCOPED_TRACE(Utf8(text));
    EngineRoad road;
    ASSERT_TRUE(road.Start(json::array()));
    RunOptions options = road.Options();
    options.timeoutMs = 60000;
    RunResult result = RunProgram({L"/silent", L"/install", text}, options);
    const std::wstring log = road.Log();
    EXPECT_FALSE(result.timedOut) << Utf8(log);
    EXPECT_EQ(kFailed, result.exitCode);
    EXPECT_TRUE(Contains(log, L"] Error Nothing to install or remove: the step list is empty; the run ends.\n"))
        << Utf8(log);
  }
}

// The hub's run reads the choice the last interactive installation recorded, and logs the read,
// at its start; it writes nothing of its own.
TEST(EngineRoadTest, HubRunReadsTheRecordedFileAssociationChoice) {
  SetSharedValue(L"UseExtension", 0);
  ScratchDir temp;
  const std::wstring setup = PlaceFakeSetup(temp.path(), L"SetupA.exe");
  auto events = RunHub(temp.path(), {"wait 1", "send 3 " + Utf8(SetupItem(L"a", setup, L"Tavo Alpha", L"/q")),
                                     "wait 10", "send 2 ", "end"});
  const std::wstring log = ReadInstallerLog(temp.path());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("exit", events.back().code);
  EXPECT_TRUE(Contains(log, L"] Info Query UseExtension result:0\n")) << Utf8(log);
  EXPECT_FALSE(Contains(log, L"SetValue UseExtension")) << "a hidden run records no choice";
  DWORD value = 1;
  EXPECT_TRUE(SharedValue(L"UseExtension", value));
  EXPECT_EQ(0u, value);
}

// An install service whose hub has gone (without sending the finish command) ends once the steps
// it was given are done, instead of waiting hidden for commands that never come.
TEST(EngineRoadTest, InstallServiceWhoseHubIsGoneEnds) {
  ScratchDir temp;
  const std::wstring setup = PlaceFakeSetup(temp.path(), L"SetupA.exe");
  RunHub(temp.path(), {"wait 1", "send 3 " + Utf8(SetupItem(L"a", setup, L"Tavo Alpha", L"/sleep:2000")), "wait 8"});
  // The hub has ended while the setup still ran; the installer it started follows it.
  EXPECT_TRUE(WaitUntil([&] { return ProcessesBelow(temp.path()).empty(); }, 30000))
      << Utf8(ReadInstallerLog(temp.path()));
  EndProcessesBelow(temp.path());
  const std::wstring log = ReadInstallerLog(temp.path());
  EXPECT_TRUE(Contains(log, L"] Error The hub's window is gone and no step is left: the install service ends.\n"))
      << Utf8(log);
  EXPECT_EQ(1u, FakeSetupRuns(setup).size()) << "the step under way was finished first";
}

// A manifest that arrived but cannot be used is a failed download for the usage record.
TEST(EngineRoadTest, UnusableManifestIsReportedAsAFailedDownload) {
  SetSharedValue(L"SendUsageStatistics", 1);
  EngineRoad road;
  ASSERT_TRUE(road.Start(json::array({{{"prefix", "/api/install/"},
                                       {"body", "[setup]\nproductionname=Tavo Studio\n[vcredist_x86]\n"
                                                "filename=RuntimeSetup.exe\n"}}})));
  HWND window = road.Launch({});
  ASSERT_NE(nullptr, window);
  HWND retry = road.WalkToRetryPrompt(window);
  ASSERT_NE(nullptr, retry);
  Answer(retry, IDCANCEL);
  ASSERT_TRUE(WaitUntil([&] { return ErrorScreenShown(window); }, 20000)) << Utf8(road.Log());
  CloseInstallerWindow(*road.program, window);
  RunResult result = road.program->Wait(60000);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(kFailed, result.exitCode);
  EXPECT_TRUE(Contains(road.Log(), L"] Debug Download Succ - ini file.\r\n")) << "the manifest itself arrived";
  const std::string record = road.StatRecord();
  EXPECT_NE(std::string::npos, record.find(".downloadfailed\":1}")) << record;
}

// The partner offer shown and left ticked reaches the usage record.
TEST(EngineRoadTest, AcceptedPartnerOfferReachesTheUsageRecord) {
  const wchar_t kChromeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Google Chrome";
  HKEY chrome = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CURRENT_USER, kChromeKey, 0, nullptr, 0, KEY_WRITE, nullptr, &chrome, nullptr));
  RegCloseKey(chrome);
  SetSharedValue(L"SendUsageStatistics", 1);
  EngineRoad road;
  ASSERT_TRUE(road.Start(json::array()));
  ScratchDir folder(L"local");
  const std::wstring exe = road.LocalManifestInstaller(
      folder, "[setup]\nproductionname=Tavo Studio\nsearchonsite=yes\n" + ManifestSetupItem("AlphaSetup.exe", "Alpha", "/q"));
  HWND window = road.Launch({}, exe);
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_OFFER_CHECK); }, 30000));
  EXPECT_EQ(BST_CHECKED, SendMessageW(GetDlgItem(window, IDC_OFFER_CHECK), BM_GETCHECK, 0, 0));
  StartInstallation(window);
  EXPECT_TRUE(WaitUntil([&] { return Visible(window, IDC_COMPLETE_BUTTON); }, 120000)) << Utf8(road.Log());
  CloseInstallerWindow(*road.program, window);
  RunResult result = road.program->Wait(60000);
  RegDeleteKeyW(HKEY_CURRENT_USER, kChromeKey);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(0u, result.exitCode) << Utf8(road.Log());
  const std::string record = road.StatRecord();
  EXPECT_NE(std::string::npos, record.find(".success\":1,")) << record;
  EXPECT_NE(std::string::npos, record.find(".onsite\":1}")) << record;
}

// Each download and install step queues its analytics event as it begins: the prerequisite's
// before the application's, each download before its install.
TEST(EngineRoadTest, DownloadAndInstallStepsQueueTheirAnalyticsEvents) {
  EngineRoad road;
  const std::wstring missingKey = L"SOFTWARE\\TavoTest\\NoRuntime" + std::to_wstring(GetCurrentProcessId());
  const std::string manifest =
      "[setup]\nproductionname=Tavo Studio\n[vcredist_x86]\nfilename=AlphaSetup.exe\n"
      "url=http://127.0.0.1:{http_port}/files/AlphaSetup.exe\nparameter=/q\ndisplayname=Tavo Runtime\n"
      "minversion=14.38.33135.0\ncheckreg=" + Utf8(missingKey) + "\ncheckfile=tavo_no_runtime.dll\n" +
      ManifestSetupItem("BetaSetup.exe", "Beta", "/q");
  ASSERT_TRUE(road.Start(json::array({{{"prefix", "/api/install/"}, {"body", manifest}}})));
  WriteFileBytes(road.files / L"BetaSetup.exe", ReadFileBytes(BuildPath(L"tests\\e2e\\fake-setup.exe")));
  RunOptions options = road.Options();
  options.timeoutMs = 90000;
  RunResult result = RunProgram({L"/silent"}, options);
  const std::wstring log = road.Log();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(0u, result.exitCode) << Utf8(log);
  size_t at = 0;
  for (const wchar_t* action : {L"downloadPrereq", L"installPrereq", L"downloadApp", L"installApp"}) {
    const size_t found = log.find(EventHit(action), at);
    EXPECT_NE(std::wstring::npos, found) << Utf8(action) << "\n" << Utf8(log);
    if (found != std::wstring::npos) at = found;
  }
  EXPECT_LT(log.find(EventHit(L"downloadApp")), log.find(L"Download begin - File Tavo Beta."));
}
