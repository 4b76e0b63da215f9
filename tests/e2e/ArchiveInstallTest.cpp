// Zip products installed end to end by the real installer from a local manifest: where the
// archive's content lands, its uninstall entry, and what happens to a previous copy when the new
// archive is broken or tries to write outside the install folder.
#include <windows.h>

#include <gtest/gtest.h>

#include "DriverTestSupport.h"
#include "engine/EngineTestHelpers.h"

using namespace driver_test;
using namespace testing_support;
using engine_test::FlipByteOf;
using engine_test::TreeOf;
using engine_test::WriteZip;
using engine_test::ZipItem;

namespace {

constexpr DWORD kFailed = 0xFFFFFFFF;
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

struct ArchiveRun {
  ScratchDir dir;
  std::wstring exe;
  std::wstring installRoot;
  std::wstring id;
  explicit ArchiveRun(const std::wstring& uninstallId) : id(uninstallId) {
    CreateFolders(dir / L"TavoInstaller");
    exe = dir / L"TavoInstaller.exe";
    CopyFileW(InstallerExePath().c_str(), exe.c_str(), FALSE);
    installRoot = dir / L"Program Files\\Tavo";
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kUninstallKey + id).c_str());
  }
  ~ArchiveRun() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kUninstallKey + id).c_str()); }
  std::wstring Zip() const { return dir / L"Product.zip"; }
  RunResult Install(const std::wstring& extraKeys = L"") {
    std::wstring manifest = L"[setup]\nproductionname=Tavo Studio\n[action_product]\nfilename=Product.zip\nurl=" + Zip() +
                            L"\nuninstallid=" + id + L"\ndisplayname=" + id + L"\nmainfile=Product.exe\n" + extraKeys;
    WriteFileBytes(dir / L"TavoInstaller\\Offline.ini", Utf8(manifest));
    RunOptions options;
    options.exe = exe;
    options.tempDir = dir.path();
    return RunProgram({L"/silent", L"/nodesktopshortcut", L"/installpath", installRoot}, options);
  }
  std::wstring Log() { return ReadInstallerLog(dir.path()); }
  std::wstring Location() {
    wchar_t value[MAX_PATH] = {};
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, (kUninstallKey + id).c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                     value, &size) != ERROR_SUCCESS)
      return {};
    return value;
  }
};

using List = std::vector<std::wstring>;

TEST(ArchiveInstallTest, ASingleTopFolderBecomesTheProductFolderAndIsRegistered) {
  ArchiveRun run(L"Tavo Archive Single");
  ASSERT_TRUE(WriteZip(run.Zip(), {{"Product-1.0/", ""}, {"Product-1.0/Product.exe", "MZ"},
                                   {"Product-1.0/data/a.txt", "a"}}));
  RunResult r = run.Install();
  EXPECT_EQ(0u, r.exitCode) << Utf8(run.Log());
  const std::wstring folder = run.installRoot + L"\\Tavo Archive Single";
  EXPECT_EQ((List{L"Product.exe", L"data\\", L"data\\a.txt"}), TreeOf(folder));
  EXPECT_EQ(folder, run.Location());
}

TEST(ArchiveInstallTest, SeveralTopLevelEntriesAreExtractedAsTheyAre) {
  ArchiveRun run(L"Tavo Archive Multi");
  ASSERT_TRUE(WriteZip(run.Zip(), {{"bin/Product.exe", "MZ"}, {"readme.txt", "r"}}));
  RunResult r = run.Install();
  EXPECT_EQ(0u, r.exitCode) << Utf8(run.Log());
  EXPECT_EQ((List{L"bin\\", L"bin\\Product.exe", L"readme.txt"}), TreeOf(run.installRoot + L"\\Tavo Archive Multi"));
}

// A broken download must not cost the user the copy that works.
TEST(ArchiveInstallTest, ADamagedArchiveLeavesThePreviousCopyInPlace) {
  ArchiveRun run(L"Tavo Archive Damaged");
  ASSERT_TRUE(WriteZip(run.Zip(), {{"P/Product.exe", "MZ-OLD"}}));
  ASSERT_EQ(0u, run.Install().exitCode) << Utf8(run.Log());
  const std::wstring folder = run.installRoot + L"\\Tavo Archive Damaged";
  ASSERT_TRUE(WriteZip(run.Zip(), {{"P/Product.exe", "MZ-NEW-PAYLOAD-TO-DAMAGE", false}}));
  ASSERT_TRUE(FlipByteOf(run.Zip(), "MZ-NEW-PAYLOAD-TO-DAMAGE"));
  RunResult r = run.Install();
  EXPECT_EQ(kFailed, r.exitCode) << Utf8(run.Log());
  EXPECT_NE(std::wstring::npos, run.Log().find(L"minizip unzip Failed")) << Utf8(run.Log());
  EXPECT_EQ("MZ-OLD", ReadFileBytes(folder + L"\\Product.exe"));
  EXPECT_EQ((List{L"Tavo Archive Damaged\\", L"Tavo Archive Damaged\\Product.exe"}), TreeOf(run.installRoot))
      << "no unpacking folder is left behind";
}

TEST(ArchiveInstallTest, EntriesAndFoldersThatLeaveTheInstallFolderWriteNothingThere) {
  {
    ArchiveRun run(L"Tavo Archive Slip");
    ASSERT_TRUE(WriteZip(run.Zip(), {{"P/Product.exe", "MZ"}, {"../../escaped.txt", "x"}}));
    RunResult r = run.Install();
    EXPECT_EQ(kFailed, r.exitCode) << Utf8(run.Log());
    EXPECT_FALSE(FileExistsW(run.dir / L"escaped.txt"));
    EXPECT_FALSE(FileExistsW(run.dir / L"Program Files\\escaped.txt"));
    EXPECT_TRUE(run.Location().empty());
  }
  {
    ArchiveRun run(L"Tavo Archive Folder");
    ASSERT_TRUE(WriteZip(run.Zip(), {{"P/Product.exe", "MZ"}}));
    RunResult r = run.Install(L"installfolder=..\\..\\Elsewhere\n");
    EXPECT_EQ(kFailed, r.exitCode) << Utf8(run.Log());
    EXPECT_NE(std::wstring::npos, run.Log().find(L"install folder refused"));
    EXPECT_FALSE(FileExistsW(run.dir / L"Elsewhere\\P\\Product.exe"));
    EXPECT_FALSE(FileExistsW(run.dir / L"Elsewhere\\Product.exe"));
  }
}

}  // namespace
