// The roads a new user and an administrator take through the real installer, with its real
// start-up (the update check on wherever a user's run has it), against the loopback account
// server: the installation settings' product list before and after the update check, with a
// local manifest, a product unticked there and left out of the run, the manifest's sub-folder
// joined once, the partner offer following the language chosen in the list, the free space the
// log reports, and a silent run whose install folder cannot be made.
#include <gtest/gtest.h>

#include <windows.h>

#include "DriverTestSupport.h"
#include "WizardWalk.h"
#include "resources/resource.h"

using namespace driver_test;
using namespace testing_support;
using namespace wizard_walk;

namespace {

const std::string kTargetDirUpgradeCode = "{55CC0C0C-3340-46ED-9A4E-CE746FB2A0FB}";

// Alpha and Beta, each a fake setup served under /files/.
std::string TwoProducts() {
  return ManifestSetupItem("AlphaSetup.exe", "Alpha", "/q") + ManifestSetupItem("BetaSetup.exe", "Beta", "/q");
}

bool StartWithTwoProducts(WizardRun& run, json routes) {
  routes.push_back(NoUpdateRoute());
  if (!run.Start(routes)) return false;
  return WriteFileBytes(run.files / L"BetaSetup.exe", ReadFileBytes(BuildPath(L"tests\\e2e\\fake-setup.exe")));
}

// Opens the installation settings from the welcome screen; null when no dialog came.
HWND OpenSettings(WizardRun& run) {
  Click(run.window, IDC_INSTALL_SETTINGS);
  HWND dialog = WaitForPopup(*run.program, run.window, 30000);
  // Its rows are made while it opens.
  if (dialog) WaitUntil([&] { return FindDescendant(dialog, kHubRowId) != nullptr; }, 10000);
  return dialog;
}

void CloseDialog(HWND dialog, int button) {
  Answer(dialog, button);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }, 10000));
}

// The settings button shows, enabled: the manifest that lists the products is at hand.
bool SettingsButtonReady(const WizardRun& run, DWORD timeoutMs) {
  return WaitUntil([&] { return Visible(run.window, IDC_INSTALL_SETTINGS) && Enabled(run.window, IDC_INSTALL_SETTINGS); },
                   timeoutMs);
}

// The settings list Alpha and Beta; Cancel, then the window is closed.
void ExpectBothProductsListedThenClose(WizardRun& run) {
  HWND dialog = OpenSettings(run);
  ASSERT_NE(nullptr, dialog);
  EXPECT_EQ(L"Tavo Alpha", TextOf(FindDescendant(dialog, kHubRowId + 1)));
  EXPECT_EQ(L"Tavo Beta", TextOf(FindDescendant(dialog, kHubRowId + 2)));
  CloseDialog(dialog, IDCANCEL);
  CloseInstallerWindow(*run.program, run.window);
  EXPECT_FALSE(run.program->Wait(30000).timedOut);
}

// Finishes a started installation: the completion screen, then the close button.
void FinishInstallation(WizardRun& run, const std::wstring& installId) {
  ASSERT_TRUE(WaitUntil([&] { return Visible(run.window, IDC_COMPLETE_BUTTON); }, 120000)) << Utf8(run.Log(installId));
  CloseInstallerWindow(*run.program, run.window);
  EXPECT_FALSE(run.program->Wait(30000).timedOut);
}

ULONGLONG FreeGiB(const std::wstring& folder) {
  ULARGE_INTEGER available{};
  return GetDiskFreeSpaceExW((folder + L"\\").c_str(), &available, nullptr, nullptr) ? available.QuadPart >> 30 : 0;
}

// A copy of the installer with a local manifest beside it (in its "TavoInstaller" folder).
struct LocalManifestCopy {
  ScratchDir folder{L"local"};
  std::wstring exe = folder / L"TavoInstaller.exe";
  bool Write(const std::string& manifest) {
    return CopyFileW(InstallerExePath().c_str(), exe.c_str(), FALSE) && CreateFolders(folder / L"TavoInstaller") &&
           WriteFileBytes(folder / L"TavoInstaller\\local.ini", manifest);
  }
};

}  // namespace

// The update check comes first; the settings wait, disabled, for the manifest that lists the
// products, fetched once the check found no update.
TEST(UserPathTest, InstallationSettingsWaitForTheProductsAfterTheUpdateCheck) {
  WizardRun run;
  json check = NoUpdateRoute();
  check["delay_ms"] = 8000;  // long enough for a loaded machine to look while it runs
  ASSERT_TRUE(StartWithTwoProducts(run, json::array({check, ManifestRoute(TwoProducts())})));
  ASSERT_NE(nullptr, run.Launch({L"/nomutexcheck", L"/installid", L"tavoplus", L"/installpath", run.install.path()},
                                run.Options()));
  ASSERT_TRUE(WaitUntil([&] { return Contains(run.Log(L"tavoplus"), L"Start Update Check"); }, 30000))
      << Utf8(run.Log(L"tavoplus"));
  EXPECT_FALSE(Enabled(run.window, IDC_INSTALL_SETTINGS)) << "no list yet while the update check runs";

  ASSERT_TRUE(SettingsButtonReady(run, 60000)) << Utf8(run.Log(L"tavoplus"));
  EXPECT_EQ(1u, run.server->RequestsFor("/api/install/tavoplus").size()) << "fetched for the settings";
  ExpectBothProductsListedThenClose(run);
}

// Custom Installation with Beta unticked: reopened, the settings show Beta unticked and Custom
// chosen; OK again keeps the choice, and the run installs Alpha only.
TEST(UserPathTest, UntickedProductStaysUntickedAndIsLeftOut) {
  WizardRun run;
  ASSERT_TRUE(StartWithTwoProducts(run, json::array({ManifestRoute(TwoProducts())})));
  ASSERT_NE(nullptr, run.LaunchWithUpdateCheck({L"/installid", L"tavoplus"}));
  ASSERT_TRUE(SettingsButtonReady(run, 60000)) << Utf8(run.Log(L"tavoplus"));
  HWND dialog = OpenSettings(run);
  ASSERT_NE(nullptr, dialog);
  HWND beta = FindDescendant(dialog, kHubRowId + 2);
  ASSERT_NE(nullptr, beta);
  PostMessageW(beta, BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return !ButtonChecked(beta); }, 10000));
  CloseDialog(dialog, IDOK);

  dialog = OpenSettings(run);
  ASSERT_NE(nullptr, dialog);
  beta = FindDescendant(dialog, kHubRowId + 2);
  ASSERT_NE(nullptr, beta) << "Beta's row is still listed";
  EXPECT_EQ(L"Tavo Beta", TextOf(beta));
  EXPECT_FALSE(ButtonChecked(beta));
  EXPECT_TRUE(ButtonChecked(FindDescendant(dialog, kHubRowId + 1)));
  EXPECT_TRUE(ButtonChecked(GetDlgItem(dialog, IDC_SETTINGS_CUSTOM)));
  EXPECT_FALSE(ButtonChecked(GetDlgItem(dialog, IDC_SETTINGS_FULL)));
  CloseDialog(dialog, IDOK);

  StartInstallation(run.window);
  FinishInstallation(run, L"tavoplus");
  EXPECT_EQ(1u, run.server->RequestsFor("/files/AlphaSetup.exe").size());
  EXPECT_TRUE(run.server->RequestsFor("/files/BetaSetup.exe").empty()) << "the unticked product is left out";
}

// The setup section's "installfolder" is joined to the install folder once per run: not again
// for the installation settings, nor for a manifest fetched again after an unusable one.
TEST(UserPathTest, ManifestSubfolderIsJoinedOncePerRun) {
  const std::string header = "installfolder=Tavo 10\n";
  const std::string item = ManifestSetupItem("AlphaSetup.exe", "Alpha", "/q") + "upgradecode=" + kTargetDirUpgradeCode +
                           "\ninstallfolder=App\n";
  struct Case {
    const char* name;
    const wchar_t* installId;
    bool updateCheck;
    bool openSettings;
    bool firstManifestUnusable;
  };
  const Case cases[] = {
      {"installation settings opened", L"tavoplus", true, true, false},
      {"installation settings opened, /noselfupdate", L"tavoplus", false, true, false},
      {"manifest retried", L"zbtq2", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WizardRun run;
    json routes = json::array();
    if (c.firstManifestUnusable) {
      // An action without its file name: the manifest arrives whole but cannot be used.
      routes.push_back({{"prefix", "/api/install/"}, {"times", 1},
                        {"body", "[setup]\nproductionname=Tavo Studio\n" + header + "[action_Broken]\nurl=x\n"}});
    }
    routes.push_back(ManifestRoute(item, header));
    routes.push_back(NoUpdateRoute());
    ASSERT_TRUE(run.Start(routes));
    ASSERT_NE(nullptr, c.updateCheck ? run.LaunchWithUpdateCheck({L"/installid", c.installId})
                                     : run.Launch({L"/installid", c.installId}));
    if (c.openSettings) {
      ASSERT_TRUE(SettingsButtonReady(run, 60000));
      for (int i = 0; i < 2; ++i) {
        HWND dialog = OpenSettings(run);
        ASSERT_NE(nullptr, dialog);
        CloseDialog(dialog, IDOK);
      }
    }
    StartInstallation(run.window);
    if (c.firstManifestUnusable) {
      HWND retry = WaitForPopup(*run.program, run.window, 60000);
      ASSERT_NE(nullptr, retry) << Utf8(run.Log(c.installId));
      Answer(retry, IDOK);
    }
    FinishInstallation(run, c.installId);
    const std::wstring log = run.Log(c.installId);
    EXPECT_TRUE(Contains(log, L" /q TARGETDIR=\"" + run.install.path() + L"\\Tavo 10\\App\", sei.lpFile=")) << Utf8(log);
    // The folder the user chose is what the log names.
    EXPECT_TRUE(Contains(log, L"] Info Install path :" + run.install.path() + L" Partition size:"));
  }
}

// "Partition size" in the log is the space free for the user on the install folder's drive.
TEST(UserPathTest, PartitionSizeIsTheSpaceFreeForTheUser) {
  WizardRun run;
  ASSERT_TRUE(run.Start(json::array({ManifestRoute(ManifestSetupItem("AlphaSetup.exe", "Alpha", "/q")), NoUpdateRoute()})));
  ASSERT_TRUE(CreateFolders(run.install.path()));
  const ULONGLONG before = FreeGiB(run.install.path());
  ULARGE_INTEGER total{};
  ASSERT_TRUE(GetDiskFreeSpaceExW((run.install.path() + L"\\").c_str(), nullptr, &total, nullptr));
  if ((total.QuadPart >> 30) == before) GTEST_SKIP() << "the drive's free and total sizes are the same GiB";
  ASSERT_NE(nullptr, run.LaunchWithUpdateCheck());
  StartInstallation(run.window);
  FinishInstallation(run, L"zbtq2");
  const ULONGLONG after = FreeGiB(run.install.path());
  const std::wstring log = run.Log();
  const std::wstring line = L"] Info Install path :" + run.install.path() + L" Partition size:";
  EXPECT_TRUE(Contains(log, line + std::to_wstring(before) + L" GB\n") || Contains(log, line + std::to_wstring(after) + L" GB\n"))
      << "free " << before << "/" << after << " GiB, total " << (total.QuadPart >> 30) << " GiB\n" << Utf8(log);
}

// A local manifest is the list's manifest at once: the settings list its products.
TEST(UserPathTest, LocalManifestListsItsProductsInTheInstallationSettings) {
  WizardRun run;
  ASSERT_TRUE(run.Start(json::array({NoUpdateRoute()})));
  LocalManifestCopy local;
  ASSERT_TRUE(local.Write("[setup]\r\nproductionname=Tavo Studio\r\n" + TwoProducts()));
  RunOptions options = run.Options();
  options.exe = local.exe;
  ASSERT_NE(nullptr, run.Launch({L"/nomutexcheck", L"/installid", L"tavoplus", L"/installpath", run.install.path()}, options));
  ASSERT_TRUE(SettingsButtonReady(run, 30000)) << Utf8(run.Log(L"tavoplus"));
  ExpectBothProductsListedThenClose(run);
  EXPECT_TRUE(run.server->RequestsFor("/api/install/tavoplus").empty()) << "nothing fetched";
}

// The partner offer is made in English: it goes when the user chooses German from the list
// and comes back with English.
TEST(UserPathTest, PartnerOfferFollowsTheLanguageChosenInTheList) {
  const wchar_t kChromeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Google Chrome";
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CURRENT_USER, kChromeKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
  RegCloseKey(key);
  ShowLanguageList(true);
  WizardRun run;
  ASSERT_TRUE(run.Start(json::array()));
  LocalManifestCopy local;
  ASSERT_TRUE(local.Write("[setup]\r\nproductionname=Tavo Studio\r\nsearchonsite=yes\r\n"));
  RunOptions options = run.Options();
  options.exe = local.exe;
  ASSERT_NE(nullptr, run.Launch({L"/nomutexcheck"}, options));
  ASSERT_TRUE(WaitUntil([&] { return Visible(run.window, IDC_MAIN_BUTTON); }, 10000));
  EXPECT_TRUE(Visible(run.window, IDC_OFFER_CHECK));
  ASSERT_TRUE(ChooseListLanguage(run.window, L"Deutsch"));
  EXPECT_TRUE(WaitUntil([&] { return !Visible(run.window, IDC_OFFER_CHECK); }, 10000)) << "no offer in German";
  EXPECT_FALSE(Visible(run.window, IDC_OFFER_TEXT_1));
  ASSERT_TRUE(ChooseListLanguage(run.window, L"English (United States)"));
  EXPECT_TRUE(WaitUntil([&] { return Visible(run.window, IDC_OFFER_CHECK); }, 10000)) << "the offer is back in English";
  EXPECT_EQ(BST_CHECKED, SendMessageW(GetDlgItem(run.window, IDC_OFFER_CHECK), BM_GETCHECK, 0, 0));
  CloseInstallerWindow(*run.program, run.window);
  EXPECT_FALSE(run.program->Wait(30000).timedOut);
  ShowLanguageList(false);
  RegDeleteKeyW(HKEY_CURRENT_USER, kChromeKey);
}

// A layout made by an administrator installs through the window on a machine without the
// server: every setup taken from the layout, and not one request sent (no update check,
// settings, manifest, component or usage statistics).
TEST(UserPathTest, ALayoutInstallsThroughTheWindowWithoutASingleRequest) {
  // The machine agreed to usage statistics: the offline run still sends none.
  SetRecordedConsent(1);
  WizardRun run;
  ASSERT_TRUE(StartWithTwoProducts(run, json::array()));
  const std::string md5 = Md5Of(ReadFileBytes(run.files / L"AlphaSetup.exe"));
  ASSERT_TRUE(run.server->AddRoutes(
      json::array({ManifestRoute(ManifestSetupItem("AlphaSetup.exe", "Alpha", "/q") + "md5=" + md5 + "\n" +
                                 ManifestSetupItem("BetaSetup.exe", "Beta", "/q") + "md5=" + md5 + "\n")})));
  ScratchDir layout(L"layout");
  RunOptions admin = run.Options(120000);
  RunResult made = RunProgram({L"/layout", layout.path(), L"/installid", L"tavoplus"}, admin);
  ASSERT_EQ(0u, made.exitCode) << Utf8(run.Log(L"tavoplus"));

  ASSERT_TRUE(run.server->ClearRequests());
  ScratchDir offlineTemp(L"offline-temp");
  RunOptions options = run.Options();
  options.exe = layout / L"TavoInstaller.exe";
  options.tempDir = offlineTemp.path();
  ASSERT_NE(nullptr, run.Launch({L"/nomutexcheck", L"/installid", L"tavoplus", L"/installpath", run.install.path()}, options));
  StartInstallation(run.window);
  auto offlineLog = [&] {
    std::wstring text;
    for (const std::wstring& file : InstallerLogFiles(offlineTemp.path(), L"tavoplus")) text += ReadUtf16File(file);
    return text;
  };
  ASSERT_TRUE(WaitUntil([&] { return Visible(run.window, IDC_COMPLETE_BUTTON); }, 120000)) << Utf8(offlineLog());
  CloseInstallerWindow(*run.program, run.window);
  EXPECT_FALSE(run.program->Wait(30000).timedOut);
  EXPECT_EQ(0u, run.server->Requests().size()) << run.server->Requests().dump(1);
  for (const wchar_t* name : {L"AlphaSetup.exe", L"BetaSetup.exe"})
    EXPECT_EQ(1u, FakeSetupRuns(layout / (std::wstring(L"TavoInstaller\\") + name)).size()) << Utf8(offlineLog());
}

// An administrator's silent run whose /installpath cannot be made (a file stands where a
// parent folder should be) ends with -1 and says why, instead of waiting with its hidden window.
TEST(UserPathTest, SilentRunWhoseFolderCannotBeMadeEnds) {
  WizardRun run;
  ASSERT_TRUE(run.Start(json::array({ManifestRoute(ManifestSetupItem("AlphaSetup.exe", "Alpha", "/q"))})));
  ASSERT_TRUE(WriteFileBytes(run.install / L"blocker", "a file, not a folder"));
  const std::wstring folder = run.install / L"blocker\\Tavo";
  run.program = std::make_unique<RunningProgram>(
      std::vector<std::wstring>{L"/nomutexcheck", L"/silent", L"/installpath", folder}, run.Options(90000));
  RunResult result = run.program->Wait(60000);
  ASSERT_FALSE(result.timedOut) << Utf8(run.Log());
  EXPECT_EQ(kFailed, result.exitCode);
  const std::wstring log = run.Log();
  EXPECT_TRUE(Contains(log, L"] Error Install folder has no write permission: " + folder + L"\n")) << Utf8(log);
  EXPECT_TRUE(Contains(log, L"] Error The install folder cannot be made or written: the silent installation ends.\n"));
  EXPECT_TRUE(run.server->RequestsFor("/api/install/zbtq2").empty()) << "nothing was fetched";
}
