/*
 * Exercises UnzipArchive against small archives that the engine test helpers write into a fresh
 * ScratchDir for each test. The checks cover what it puts in the optional list, which files it
 * writes, and how the filter and the new top-folder name change both. They also cover which return
 * code and log lines each kind of failure gives. An empty output folder means listing only, a null
 * list pointer is accepted, and zero is the success return.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "EngineTestHelpers.h"
#include "archive/ZipArchive.h"
#include "support/TestSupport.h"

using engine_test::FlipByteOf;
using engine_test::LogCapture;
using engine_test::TreeOf;
using engine_test::WriteBzip2Zip;
using engine_test::WriteZip;
using engine_test::ZipItem;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;

namespace {

using List = std::vector<std::wstring>;

// One top folder A with a file and a sub-folder, and a file at the root.
std::vector<ZipItem> SingleTopArchive() {
  // There is a folder entry for "A/" but none for "A/d/", so A\d can only come from g.txt's path
  // when extracting.
  return {{"A/", ""}, {"A/f.txt", "f"}, {"A/d/g.txt", "g", false}, {"r.txt", "r"}};
}

TEST(UnzipArchiveTest, ListsTopLevelEntriesOnceInArchiveOrder) {
  ScratchDir dir;
  ASSERT_TRUE(WriteZip(dir / L"a.zip", {{"A/x.txt", "1"}, {"root.txt", "2"}, {"A/sub/y.txt", "3"}, {"B/", ""},
                                        {"B/z.txt", "4"}}));
  List list;
  // Listing only: each top folder appears once, in the order of its first entry ("A" from A/x.txt,
  // not from A/sub/y.txt), and nothing is written beside the archive.
  EXPECT_EQ(0, UnzipArchive(dir / L"a.zip", L"", &list, L"", L""));
  EXPECT_EQ((List{L"A\\", L"root.txt", L"B\\"}), list);
  EXPECT_EQ((std::vector<std::wstring>{L"a.zip"}), TreeOf(dir.path()));
}

TEST(UnzipArchiveTest, RenamesTheSingleTopFolderOnTheWayOut) {
  ScratchDir dir;
  ASSERT_TRUE(WriteZip(dir / L"a.zip", SingleTopArchive()));
  List list;
  // The rename applies to the list and to the written tree alike, and the root file r.txt keeps
  // its name.
  EXPECT_EQ(0, UnzipArchive(dir / L"a.zip", dir / L"out", &list, L"", L"B"));
  EXPECT_EQ((List{L"B\\", L"r.txt"}), list);
  EXPECT_EQ((std::vector<std::wstring>{L"B\\", L"B\\d\\", L"B\\d\\g.txt", L"B\\f.txt", L"r.txt"}),
            TreeOf(dir / L"out"));
  EXPECT_EQ("g", ReadFileBytes(dir / L"out\\B\\d\\g.txt"));
}

TEST(UnzipArchiveTest, FilterStarListsEveryEntryAndWritesNothing) {
  ScratchDir dir;
  ASSERT_TRUE(WriteZip(dir / L"a.zip", SingleTopArchive()));
  List list;
  // With "*" the list gains every file under the renamed top folder, but not the sub-folder d
  // itself, and the output folder stays empty although a path was given.
  EXPECT_EQ(0, UnzipArchive(dir / L"a.zip", dir / L"out", &list, L"*", L"B"));
  EXPECT_EQ((List{L"B\\", L"B\\f.txt", L"B\\d\\g.txt", L"r.txt"}), list);
  EXPECT_TRUE(TreeOf(dir / L"out").empty());
}

TEST(UnzipArchiveTest, FilterSelectsEntriesByEndingIgnoringCase) {
  ScratchDir dir;
  ASSERT_TRUE(WriteZip(dir / L"a.zip", {{"tools/Setup.EXE", "exe"}, {"setup.exe.txt", "txt"}, {"readme", "r"}}));
  List list;
  // The filter matches the end of the entry name in any case: "setup.exe.txt" does not end with
  // it, and only the matching file and its folder are created.
  EXPECT_EQ(0, UnzipArchive(dir / L"a.zip", dir / L"out", &list, L"setup.exe", L""));
  EXPECT_EQ(List{L"tools\\Setup.EXE"}, list);
  EXPECT_EQ((std::vector<std::wstring>{L"tools\\", L"tools\\Setup.EXE"}), TreeOf(dir / L"out"));

  List listOnly;
  EXPECT_EQ(0, UnzipArchive(dir / L"a.zip", L"", &listOnly, L"SETUP.exe", L""));
  EXPECT_EQ(List{L"tools\\Setup.EXE"}, listOnly);
}

TEST(UnzipArchiveTest, EmptyArchiveListsNothing) {
  ScratchDir dir;
  ASSERT_TRUE(WriteZip(dir / L"empty.zip", {}));
  List list;
  // No entries is still success, with an empty list.
  EXPECT_EQ(0, UnzipArchive(dir / L"empty.zip", dir / L"out", &list, L"", L""));
  EXPECT_TRUE(list.empty());
}

TEST(UnzipArchiveTest, FolderEntriesForExistingFoldersSucceed) {
  ScratchDir dir;
  // Folder entries that land on folders already there must not fail the run.
  ASSERT_TRUE(testing_support::CreateFolders(dir / L"out\\A\\d"));
  ASSERT_TRUE(WriteZip(dir / L"a.zip", SingleTopArchive()));
  EXPECT_EQ(0, UnzipArchive(dir / L"a.zip", dir / L"out", nullptr, L"", L""));
  EXPECT_EQ("f", ReadFileBytes(dir / L"out\\A\\f.txt"));
}

TEST(UnzipArchiveTest, ACorruptEntryFailsInsteadOfPassingAsWritten) {
  LogCapture log;
  ScratchDir dir;
  ASSERT_TRUE(WriteZip(dir / L"crc.zip", {{"good.txt", "good"}, {"bad.txt", "PAYLOAD-TO-DAMAGE", false}}));
  // One damaged payload byte keeps the archive readable but breaks the entry's checksum, which
  // surfaces only when the entry is closed.
  ASSERT_TRUE(FlipByteOf(dir / L"crc.zip", "PAYLOAD-TO-DAMAGE"));
  EXPECT_EQ(-105 /* UNZ_CRCERROR */, UnzipArchive(dir / L"crc.zip", dir / L"out", nullptr, L"", L""));
  EXPECT_TRUE(log.Contains(L"unzCloseCurrentFile: " + (dir / L"out\\bad.txt") + L", ret: -105"));
  EXPECT_TRUE(log.Contains(L"decompress folder entry failed"));
}

// minizip (built without bzip2) would hand out the packed bytes unchecked as the file.
TEST(UnzipArchiveTest, AnEntryPackedWithAMethodItCannotDecodeFails) {
  LogCapture log;
  ScratchDir dir;
  ASSERT_TRUE(WriteBzip2Zip(dir / L"bz.zip", "A/f.exe"));
  // The undecodable entry fails with -1 and leaves nothing at its output path.
  EXPECT_EQ(-1, UnzipArchive(dir / L"bz.zip", dir / L"out", nullptr, L"", L""));
  EXPECT_FALSE(testing_support::FileExistsW(dir / L"out\\A\\f.exe"));
  EXPECT_TRUE(log.Contains(L"packed with method 12 cannot be extracted here"));
}

TEST(UnzipArchiveTest, AFailingEntryNamesTheNewTopFolderInTheLog) {
  LogCapture log;
  ScratchDir dir;
  ASSERT_TRUE(WriteZip(dir / L"a.zip", SingleTopArchive()));
  // A file where the renamed folder must go.
  ASSERT_TRUE(testing_support::CreateFolders(dir / L"out"));
  // A plain file named B blocks creating the renamed top folder.
  ASSERT_TRUE(testing_support::WriteFileBytes(dir / L"out\\B", "in the way"));
  EXPECT_EQ(-1, UnzipArchive(dir / L"a.zip", dir / L"out", nullptr, L"", L"B"));
  std::wstring text = log.Text();
  EXPECT_NE(std::wstring::npos, text.find(L"isFolder false, N_CreateFolder " + (dir / L"out\\B") + L" failed, LastError: 183 "))
      << "ERROR_ALREADY_EXISTS from creating the folder, not a later call's error";
  EXPECT_NE(std::wstring::npos, text.find(L"decompress folder entry failed\n"));
  EXPECT_NE(std::wstring::npos, text.find(L"changedTopfile: B \n"));
}

}  // namespace
