// Whole runs of the real installer from a local manifest: the step list is built, logged and
// walked to its end; manifest errors and failed setups end on the error page.
#include <gtest/gtest.h>

#include "DriverTestSupport.h"

using namespace driver_test;
using namespace testing_support;

namespace {

constexpr DWORD kFailed = 0xFFFFFFFF;

// An installer copy with "TavoInstaller\<name>.ini" beside it, as shipped for offline use.
struct OfflineInstaller {
  // Holds both the installer copy and its manifest, and also serves as the runs' %TEMP%, so the
  // logs land here as well.
  ScratchDir dir;
  std::wstring exe;
  explicit OfflineInstaller(const std::wstring& manifest) {
    CreateFolders(dir / L"TavoInstaller");
    exe = dir / L"TavoInstaller.exe";
    // The manifest goes into TavoInstaller\Offline.ini beside the copy, written as UTF-8.
    CopyFileW(InstallerExePath().c_str(), exe.c_str(), FALSE);
    WriteFileBytes(dir / L"TavoInstaller\\Offline.ini", Utf8(manifest));
  }
  // Each run starts the copy, not the built program, so it finds the manifest beside itself.
  RunResult Run(const std::vector<std::wstring>& args) {
    RunOptions options;
    options.exe = exe;
    options.tempDir = dir.path();
    return RunProgram(args, options);
  }
  std::wstring Log() { return ReadInstallerLog(dir.path()); }
};

// Builds one manifest section; filename is the last path part of `setup`, for example
// "C:\s\AlphaSetup.exe" gives "AlphaSetup.exe"; without a backslash npos+1 is 0 and the whole text
// is kept.
std::wstring Item(const std::wstring& section, const std::wstring& setup, const std::wstring& name,
                  const std::wstring& parameter) {
  return L"[" + section + L"]\nfilename=" + setup.substr(setup.find_last_of(L'\\') + 1) + L"\nurl=" + setup +
         L"\nuninstallid=" + name + L"\ndisplayname=" + name + L"\nmainfile=" + name + L".exe\nparameter=" + parameter +
         L"\n";
}

// Returns npos when `part` is absent, which the asserts below check before any order is compared.
size_t Position(const std::wstring& text, const std::wstring& part) { return text.find(part); }

// Both setups must run exactly once, and the log must show manifest found, Alpha, Beta and All
// finished, in that order.
TEST(StepWalkTest, LocalManifestIsWalkedFrontToEnd) {
  ScratchDir setups;
  std::wstring a = PlaceFakeSetup(setups.path(), L"AlphaSetup.exe");
  std::wstring b = PlaceFakeSetup(setups.path(), L"BetaSetup.exe");
  ASSERT_TRUE(FileExistsW(a)) << Utf8(a) << " from " << Utf8(BuildPath(L"tests\\e2e\\fake-setup.exe"));
  OfflineInstaller installer(L"[setup]\nproductionname=Tavo Studio\n" + Item(L"action_alpha", a, L"Tavo Alpha", L"/q") +
                             Item(L"action_beta", b, L"Tavo Beta", L"/q"));
  RunResult r = installer.Run({L"/silent"});
  EXPECT_EQ(0u, r.exitCode) << "both setups succeeded\n" << Utf8(installer.Log());
  EXPECT_EQ(1u, FakeSetupRuns(a).size());
  EXPECT_EQ(1u, FakeSetupRuns(b).size());

  std::wstring log = installer.Log();
  // Some log texts already end in "\r\n" and the logger adds its own "\n", hence the doubled line
  // end in these markers.
  size_t found = Position(log, L"] Debug Local ini file found Succ.\r\n\n");
  size_t alpha = Position(log, L"] Debug Install begin - Tavo Alpha\n");
  size_t beta = Position(log, L"] Debug Install begin - Tavo Beta\n");
  size_t finished = Position(log, L"] Debug All finished.\r\n\n");
  ASSERT_NE(std::wstring::npos, found);
  ASSERT_NE(std::wstring::npos, alpha);
  ASSERT_NE(std::wstring::npos, beta);
  ASSERT_NE(std::wstring::npos, finished);
  EXPECT_LT(found, alpha);
  EXPECT_LT(alpha, beta);
  EXPECT_LT(beta, finished);
  EXPECT_NE(std::wstring::npos, log.find(L"install Tavo Alpha success\r\n"));
}

// The broken section lacks the keys a step needs, so building the step list fails.
TEST(StepWalkTest, ManifestErrorGivesUpToTheErrorPageInSilentRuns) {
  OfflineInstaller installer(L"[setup]\nproductionname=Tavo Studio\n[action_broken]\nfilename=x.exe\nurl=u\n");
  RunResult r = installer.Run({L"/silent"});
  EXPECT_EQ(kFailed, r.exitCode);
  std::wstring log = installer.Log();
  // Nobody was asked, and a manifest that arrived unusable is not fetched again.
  EXPECT_NE(std::wstring::npos, log.find(L"] Debug Ini Error - skip\n"));
  EXPECT_EQ(std::wstring::npos, log.find(L"User skip"));
}

// "/exit:1603" makes the fake setup end with 1603, which the installer reports as the failure
// code.
TEST(StepWalkTest, FailedSetupEndsASilentRunOnTheErrorPage) {
  ScratchDir setups;
  std::wstring bad = PlaceFakeSetup(setups.path(), L"BadSetup.exe");
  std::wstring next = PlaceFakeSetup(setups.path(), L"NextSetup.exe");
  OfflineInstaller installer(L"[setup]\nproductionname=Tavo Studio\n" + Item(L"action_bad", bad, L"Tavo Bad", L"/exit:1603") +
                             Item(L"action_next", next, L"Tavo Next", L"/q"));
  RunResult r = installer.Run({L"/silent"});
  EXPECT_EQ(kFailed, r.exitCode);
  EXPECT_EQ(1u, FakeSetupRuns(bad).size());
  EXPECT_TRUE(FakeSetupRuns(next).empty()) << "giving up drops the rest of the list";
  std::wstring log = installer.Log();
  EXPECT_NE(std::wstring::npos, log.find(L"install Tavo Bad failed, error code:1603\r\n"));
  // In a silent run the failure handling takes the skip choice itself, with nobody asked.
  EXPECT_NE(std::wstring::npos, log.find(L"Handling Install Failed - User skip.\r\n"));
}

}  // namespace
