/*
 * Checks SevenZipArchive, which opens a zip through the loaded 7-Zip library and either extracts
 * it into a target folder or only lists it, depending on its last argument. It returns 0 or a
 * stage-specific error code and refills the caller's folder list with top folders that hold a file
 * directly. Helpers write zips item by item, damage one stored byte to force a CRC error, and
 * capture the log. SetSevenZipImageForTesting replaces the library image, so a load failure can be
 * driven and then undone.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "EngineTestHelpers.h"
#include "archive/SevenZipArchive.h"
#include "archive/SevenZipLibrary.h"
#include "support/TestSupport.h"

using engine_test::FlipByteOf;
using engine_test::LogCapture;
using engine_test::TreeOf;
using engine_test::WriteZip;
using engine_test::ZipItem;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;

namespace {

using List = std::vector<std::wstring>;

// A has no direct content (only a deeper file), D is the first folder holding a file itself.
std::vector<ZipItem> NestedArchive() {
  // A holds only a deeper file, and D has two direct files written apart, so the reports show D
  // once and in order of its first file.
  return {{"readme.txt", "r"}, {"A/B/c.txt", "c"}, {"D/e.txt", "e"}, {"F/g.txt", "g"}, {"D/h.txt", "h"}};
}

TEST(SevenZipArchiveTest, ExtractsEverythingAndReportsTopFoldersWithDirectContent) {
  LogCapture log;
  ScratchDir dir;
  ASSERT_TRUE(WriteZip(dir / L"a.zip", NestedArchive()));
  // The "stale" entry proves the list is replaced, not appended to.
  List folders{L"stale"};
  EXPECT_EQ(0, SevenZipArchive(dir / L"a.zip", dir / L"out", folders, false));
  // Extraction reports every top folder with a direct file, D and F; A is left out although it
  // holds A\B\c.txt.
  EXPECT_EQ((List{L"D", L"F"}), folders);
  // TreeOf lists folders with a trailing backslash, sorted; A and A\B are still created for the
  // deeper file.
  EXPECT_EQ((std::vector<std::wstring>{L"A\\", L"A\\B\\", L"A\\B\\c.txt", L"D\\", L"D\\e.txt", L"D\\h.txt", L"F\\",
                                       L"F\\g.txt", L"readme.txt"}),
            TreeOf(dir / L"out"));
  EXPECT_EQ("c", ReadFileBytes(dir / L"out\\A\\B\\c.txt"));
  EXPECT_TRUE(log.Contains(L"] Debug start unzip file with 7zip: " + (dir / L"a.zip")));
  EXPECT_TRUE(log.Contains(L"] Debug 7zip unzip successfully, top folder: D"));
}

TEST(SevenZipArchiveTest, ListingReturnsTheFirstTopFolderWithContentAndWritesNothing) {
  ScratchDir dir;
  ASSERT_TRUE(WriteZip(dir / L"a.zip", NestedArchive()));
  List folders;
  // Listing mode reports only the first such folder and creates no output folder at all.
  EXPECT_EQ(0, SevenZipArchive(dir / L"a.zip", dir / L"out", folders, true));
  EXPECT_EQ(List{L"D"}, folders);
  EXPECT_TRUE(TreeOf(dir / L"out").empty());
  EXPECT_FALSE(testing_support::FileExistsW(dir / L"out"));

  // A root file plus an empty folder entry: an empty folder has no direct content, so nothing is
  // reported.
  ASSERT_TRUE(WriteZip(dir / L"flat.zip", {{"x.txt", "x"}, {"y/", ""}}));
  EXPECT_EQ(0, SevenZipArchive(dir / L"flat.zip", dir / L"out", folders, true));
  EXPECT_TRUE(folders.empty());
}

TEST(SevenZipArchiveTest, ACrcErrorIsLoggedAndFailsTheExtraction) {
  LogCapture log;
  ScratchDir dir;
  ASSERT_TRUE(WriteZip(dir / L"crc.zip", {{"P/bad.txt", "PAYLOAD-TO-DAMAGE", false}, {"P/good.txt", "good"}}));
  // The damage is located by the payload's text, which is why a distinctive string is stored.
  ASSERT_TRUE(FlipByteOf(dir / L"crc.zip", "PAYLOAD-TO-DAMAGE"));
  List folders;
  // A damaged item would otherwise be installed as if it were whole.
  EXPECT_EQ(kSevenZipNotAnArchive + static_cast<int>(E_FAIL),
            SevenZipArchive(dir / L"crc.zip", dir / L"out", folders, false));
  EXPECT_TRUE(folders.empty());
  EXPECT_TRUE(log.Contains(L"] Error 7zip Error : CRC Failed"));
  EXPECT_TRUE(log.Contains(L"7zip Extract Error, ret:"));
  EXPECT_EQ("good", ReadFileBytes(dir / L"out\\P\\good.txt"));
}

// The read-only attribute and the archived date survive extraction. May 17 is the date the helper
// writes unless told otherwise. The time is compared after conversion to local time because zip
// entries store a local date and time.
TEST(SevenZipArchiveTest, FilesGetTheArchivedTimeAndAttributes) {
  ScratchDir dir;
  ZipItem file{"T/f.txt", "f"};
  file.attributes = FILE_ATTRIBUTE_READONLY;
  file.year = 2020;
  ASSERT_TRUE(WriteZip(dir / L"a.zip", {{"T/", ""}, file}));
  List folders;
  EXPECT_EQ(0, SevenZipArchive(dir / L"a.zip", dir / L"out", folders, false));
  std::wstring path = dir / L"out\\T\\f.txt";
  EXPECT_EQ("f", ReadFileBytes(path));
  EXPECT_TRUE(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  FILETIME local;
  SYSTEMTIME time;
  ASSERT_TRUE(::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) && ::FileTimeToSystemTime(&local, &time));
  EXPECT_EQ(2020, time.wYear);
  EXPECT_EQ(5, time.wMonth);
  EXPECT_EQ(17, time.wDay);
}

TEST(SevenZipArchiveTest, ResultCodesForEachStageThatFails) {
  LogCapture log;
  ScratchDir dir;
  List folders{L"stale"};
  // Failure still clears the stale list.
  EXPECT_EQ(kSevenZipCannotOpenFile, SevenZipArchive(dir / L"missing.zip", dir / L"out", folders, false));
  EXPECT_TRUE(folders.empty());
  EXPECT_TRUE(log.Contains(L"] Error 7zip can not open archive file : " + (dir / L"missing.zip")));

  const char damaged[] = "MZ this is no library";
  // A buffer starting with MZ that is no library: obtaining CreateObject fails before the archive
  // path is looked at, so the missing file gives kSevenZipNoCreateObject here.
  SetSevenZipImageForTesting(damaged, sizeof(damaged));
  EXPECT_EQ(kSevenZipNoCreateObject, SevenZipArchive(dir / L"missing.zip", dir / L"out", folders, false));
  // Restores the real library for the tests that follow.
  SetSevenZipImageForTesting(nullptr, 0);
  EXPECT_TRUE(log.Contains(L"] Error 7zip can not get CreateObject"));
  EXPECT_TRUE(log.Contains(L"] Debug 7zip library not loaded: "));
}

}  // namespace
