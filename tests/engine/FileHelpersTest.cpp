/*
 * Checks the path, file, version and process helpers against real files in scratch folders. It
 * covers joining and splitting paths, existence tests, creating folders, matching that ignores
 * case for ASCII letters only, the depth-bounded file search, comparing versions, reading text
 * files up to a size bound, deleting read-only trees and folder links, and running scripts and
 * programs under a wait limit. The process tests use engine_sleeper.exe from beside the test
 * program. Their fixture resets the wait limit after each test, so a short limit set by one test
 * never reaches another.
 */
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <set>

#include "EngineTestHelpers.h"
#include "support/TestSupport.h"
#include "system/FileHelpers.h"

using engine_test::LogCapture;
using engine_test::TreeOf;
using testing_support::CreateFolders;
using testing_support::FileExistsW;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

namespace {

// ASSERT inside a void helper only leaves the helper on failure; the test itself records the
// failure and continues.
void MakeReadOnly(const std::wstring& path) { ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY)); }

// Polls every 50 ms, so a 10000 ms timeout allows up to 200 checks. The final check after the loop
// catches a file that appeared during the last sleep.
bool WaitForFile(const std::wstring& path, DWORD timeoutMs) {
  for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
    if (FileExistsW(path)) return true;
    ::Sleep(50);
  }
  return FileExistsW(path);
}

// The test tool is built beside this test program.
std::wstring SleeperPath() {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder(self);
  // rfind + 1 keeps the trailing backslash. Without any backslash, npos + 1 wraps to 0 and only
  // the tool's file name is returned.
  return folder.substr(0, folder.rfind(L'\\') + 1) + L"engine_sleeper.exe";
}

struct JoinCase {
  const wchar_t* folder;
  const wchar_t* name;
  const wchar_t* expected;
};

// Leading, trailing and doubled backslashes collapse into one, ".." removes the component before
// it, and "." is dropped.
TEST(PathJoinTest, OneBackslashBetweenAndDotsResolved) {
  const JoinCase cases[] = {
      {L"C:\\a", L"b", L"C:\\a\\b"},
      {L"C:\\a\\", L"b", L"C:\\a\\b"},
      {L"C:\\a\\", L"\\b", L"C:\\a\\b"},
      {L"C:\\a", L"\\\\b\\c", L"C:\\a\\b\\c"},
      {L"C:\\a\\b", L"..\\c", L"C:\\a\\c"},
      {L"C:\\a", L".\\b\\.\\c", L"C:\\a\\b\\c"},
  };
  for (const JoinCase& c : cases) EXPECT_EQ(c.expected, PathJoin(c.folder, c.name)) << c.folder << L" + " << c.name;
}

// The folder has 203 characters. Adding "\" and 40 more gives 244, which is joined; 80 more give
// 284, which is refused as empty and logged, as is a 303-character folder on its own.
TEST(PathJoinTest, TooLongGivesEmptyRatherThanAShorterPath) {
  LogCapture log;
  std::wstring folder = L"C:\\" + std::wstring(200, L'f');
  EXPECT_EQ(folder + L"\\" + std::wstring(40, L'n'), PathJoin(folder, std::wstring(40, L'n')));
  EXPECT_EQ(L"", PathJoin(folder, std::wstring(80, L'n')));
  EXPECT_EQ(L"", PathJoin(L"C:\\" + std::wstring(300, L'f'), L"x"));
  EXPECT_TRUE(log.Contains(L"path too long to join"));
}

// A path is a file or a folder, never both, and the empty path is neither.
TEST(FileHelpersTest, ExistenceTestsTellFilesFromFolders) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir / L"f.txt", "x"));
  EXPECT_TRUE(FileExists(dir / L"f.txt"));
  EXPECT_FALSE(FolderExists(dir / L"f.txt"));
  EXPECT_TRUE(FolderExists(dir.path()));
  EXPECT_FALSE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(dir / L"missing"));
  EXPECT_FALSE(FolderExists(dir / L"missing"));
  EXPECT_FALSE(FileExists(L""));
  EXPECT_FALSE(FolderExists(L""));
}

// Mixed separators and a trailing backslash are accepted, and an existing tree counts as success.
// A path below a file fails, and so does the empty path.
TEST(FileHelpersTest, CreateFolderTreeCreatesMissingParents) {
  ScratchDir dir;
  std::wstring deep = dir / L"a\\b/c\\d";
  EXPECT_TRUE(CreateFolderTree(deep));
  EXPECT_TRUE(FolderExists(dir / L"a\\b\\c\\d"));
  EXPECT_TRUE(CreateFolderTree(deep));  // already there
  EXPECT_TRUE(CreateFolderTree(dir / L"e\\"));
  ASSERT_TRUE(WriteFileBytes(dir / L"file", "x"));
  EXPECT_FALSE(CreateFolderTree(dir / L"file\\sub"));
  EXPECT_FALSE(CreateFolderTree(L""));
}

// Pieces are compared as numbers, so 1.10 is above 1.2. Trailing non-digits are ignored, a
// non-numeric piece reads as 0, and a value too large for its type still compares as larger.
TEST(FileHelpersTest, VersionCompareTreatsPiecesAsNumbers) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int expected;
  } cases[] = {
      {L"10.0", L"9.9", 1},         {L"9.9", L"10.0", -1},     {L"1.0", L"1.0.0", 0},
      {L"1.0.0", L"1.0", 1},        {L"3.0.3", L"3.0.3.17", 0}, {L"3.0.3.17", L"3.0.3", 1},
      {L"1.2", L"1.10", -1},        {L"24.5.1.8", L"24.5.1.8", 0}, {L"1.2a", L"1.2", 0},
      {L"x.1", L"0.1", 0},          {L"", L"", 0},             {L"99999999999999999999", L"1", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, VersionCompare(c.a, c.b)) << c.a << L" vs " << c.b;
}

// One trailing backslash is dropped before splitting. The parent keeps its own trailing backslash,
// and a path without any backslash comes back whole as the parent with an empty leaf.
TEST(FileHelpersTest, SplitParentLeafIgnoresOneTrailingBackslash) {
  struct Case {
    const wchar_t* path;
    const wchar_t* parent;
    const wchar_t* leaf;
  } cases[] = {
      {L"C:\\Tavo\\Product", L"C:\\Tavo\\", L"Product"},
      {L"C:\\Tavo\\Product\\", L"C:\\Tavo\\", L"Product"},
      {L"Product", L"Product", L""},
      {L"C:\\", L"C:", L""},
  };
  for (const Case& c : cases) {
    auto split = SplitParentLeaf(c.path);
    EXPECT_EQ(c.parent, split.first) << c.path;
    EXPECT_EQ(c.leaf, split.second) << c.path;
  }
}

// Only ASCII letters fold: U+00C9 and U+00E9 differ, while an identical é matches. An empty suffix
// matches anything, and a text shorter than the suffix never matches.
TEST(FileHelpersTest, CaseIsIgnoredForAsciiLettersOnly) {
  EXPECT_TRUE(EndsWithNoCase(L"tools\\Setup.EXE", L"setup.exe"));
  EXPECT_FALSE(EndsWithNoCase(L"setup.exe.txt", L"setup.exe"));
  EXPECT_FALSE(EndsWithNoCase(L"exe", L"setup.exe"));
  EXPECT_TRUE(EndsWithNoCase(L"anything", L""));
  EXPECT_TRUE(StartsWithNoCase(L"TavoPlayer", L"tavo"));
  EXPECT_FALSE(StartsWithNoCase(L"tav", L"tavo"));
  EXPECT_FALSE(EndsWithNoCase(L"caf\u00c9", L"caf\u00e9"));  // not an ASCII letter
  EXPECT_TRUE(EndsWithNoCase(L"caf\u00e9", L"CAF\u00e9"));
}

// Depth 6 is the start folder plus five levels below it. A name matches when it ends with the
// pattern, ignoring case, so oldtavopack.bat counts and tavopack.bat.txt does not. Results are
// appended after "kept", and the size check rules out duplicates that the set would hide.
TEST(FileHelpersTest, FindFilesSearchesTheStartFolderAndFiveLevelsBelow) {
  ScratchDir dir;
  std::wstring level5 = dir / L"1\\2\\3\\4\\5";
  std::wstring level6 = level5 + L"\\6";
  ASSERT_TRUE(CreateFolders(level6));
  ASSERT_TRUE(CreateFolders(dir / L"tavopack.bat"));          // searched, not collected ...
  ASSERT_TRUE(CreateFolders(level5 + L"\\old.tavopack.bat"));  // ... but collected at the last level
  ASSERT_TRUE(WriteFileBytes(dir / L"1\\TAVOPACK.BAT", ""));
  ASSERT_TRUE(WriteFileBytes(dir / L"1\\oldtavopack.bat", ""));
  ASSERT_TRUE(WriteFileBytes(dir / L"1\\tavopack.bat.txt", ""));
  ASSERT_TRUE(WriteFileBytes(level5 + L"\\tavopack.bat", ""));
  ASSERT_TRUE(WriteFileBytes(level6 + L"\\tavopack.bat", ""));

  std::vector<std::wstring> found{L"kept"};
  FindFiles(dir.path(), L"tavopack.bat", 6, true, found);
  std::set<std::wstring> got(found.begin(), found.end());
  std::set<std::wstring> expected{L"kept", dir / L"1\\TAVOPACK.BAT", dir / L"1\\oldtavopack.bat",
                                  level5 + L"\\tavopack.bat", level5 + L"\\old.tavopack.bat"};
  EXPECT_EQ(expected, got);
  EXPECT_EQ(expected.size(), found.size());

  std::vector<std::wstring> shallow;
  // Depth 0 searches nothing, not even the start folder.
  FindFiles(dir.path(), L"tavopack.bat", 0, false, shallow);
  EXPECT_TRUE(shallow.empty());
}

// When the start path is a file and the flag is true, only that file's name is tested against the
// pattern, and it still ignores case.
TEST(FileHelpersTest, FindFilesWithCheckStartTestsOnlyTheStartFile) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir / L"readme.txt", ""));
  ASSERT_TRUE(WriteFileBytes(dir / L"main.exe", ""));
  std::vector<std::wstring> found;
  FindFiles(dir / L"readme.txt", L"main.exe", 6, true, found);
  EXPECT_TRUE(found.empty());
  FindFiles(dir / L"main.exe", L"MAIN.exe", 6, true, found);
  EXPECT_EQ(std::vector<std::wstring>{dir / L"main.exe"}, found);
}

// The installer's own resource is expected to carry 3.0.3.17. Files without a version resource,
// and missing files, give empty text.
TEST(FileHelpersTest, FileVersionTextReadsTheFixedVersion) {
  EXPECT_EQ(L"3.0.3.17", FileVersionText(testing_support::InstallerExePath()));
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir / L"plain.txt", "no resources"));
  EXPECT_EQ(L"", FileVersionText(dir / L"plain.txt"));
  EXPECT_EQ(L"", FileVersionText(dir / L"missing.exe"));
}

// The 50 ms pause gives the two files different creation times. Missing paths are skipped, and an
// empty list or one with only missing paths gives empty text.
TEST(FileHelpersTest, NewestByCreationTimeSkipsUnreadableAndPrefersTheLaterOnTies) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir / L"old", "x"));
  ::Sleep(50);
  ASSERT_TRUE(WriteFileBytes(dir / L"new", "x"));
  EXPECT_EQ(dir / L"new", NewestByCreationTime({dir / L"old", dir / L"new"}));
  EXPECT_EQ(dir / L"new", NewestByCreationTime({dir / L"new", dir / L"missing", dir / L"old"}));
  // Two spellings of one file have equal times: the later in the list wins.
  EXPECT_EQ(dir / L".\\new", NewestByCreationTime({dir / L"new", dir / L".\\new", dir / L"old"}));
  EXPECT_EQ(L"", NewestByCreationTime({dir / L"missing"}));
  EXPECT_EQ(L"", NewestByCreationTime({}));
}

// The BOM is dropped and the two UTF-8 bytes C3 A9 decode to a single é.
TEST(FileHelpersTest, ReadUtf8TextFileDecodesTheWholeFile) {
  ScratchDir dir;
  std::string big(100000, 'x');
  ASSERT_TRUE(WriteFileBytes(dir / L"t.txt", "\xEF\xBB\xBF" "caf\xC3\xA9 " + big));
  EXPECT_EQ(L"caf\u00e9 " + std::wstring(100000, L'x'), ReadUtf8TextFile(dir / L"t.txt"));
  EXPECT_EQ(L"", ReadUtf8TextFile(dir / L"missing.txt"));
  // Up to the bound a file is read whole; beyond it, not at all.
  ASSERT_TRUE(WriteFileBytes(dir / L"bound.txt", std::string(kMaxTextFileBytes, 'y')));
  // Plain ASCII gives one character per byte, so the length equals the bound; one byte more and
  // nothing is read.
  EXPECT_EQ(kMaxTextFileBytes, ReadUtf8TextFile(dir / L"bound.txt").size());
  ASSERT_TRUE(WriteFileBytes(dir / L"over.txt", std::string(kMaxTextFileBytes + 1, 'y')));
  EXPECT_EQ(L"", ReadUtf8TextFile(dir / L"over.txt"));
}

// The probe the check writes must be removed again, leaving the folder empty. A path that names a
// file fails and is logged.
TEST(FileHelpersTest, IsFolderWritableLeavesNothingBehind) {
  LogCapture log;
  ScratchDir dir;
  EXPECT_TRUE(IsFolderWritable(dir.path()));
  EXPECT_TRUE(TreeOf(dir.path()).empty());
  ASSERT_TRUE(WriteFileBytes(dir / L"file", "x"));
  EXPECT_FALSE(IsFolderWritable(dir / L"file"));
  EXPECT_TRUE(log.Contains(L"The folder is not writable: " + (dir / L"file")));
}

// The alphabet has 36 characters, and 50 distinct results show that calls do not repeat one
// another.
TEST(FileHelpersTest, RandomSuffixIsEightCharactersFromTheAlphabet) {
  std::set<std::wstring> seen;
  for (int i = 0; i < 50; ++i) {
    std::wstring suffix = RandomSuffix();
    ASSERT_EQ(8u, suffix.size());
    EXPECT_EQ(std::wstring::npos, suffix.find_first_not_of(L"abcdefghijklmnopqrstuvwxyz0123456789")) << suffix;
    seen.insert(suffix);
  }
  EXPECT_EQ(50u, seen.size());  // freshly seeded every call
}

TEST(FileHelpersTest, InstallerFolderIsUnderProgramFiles) {
  wchar_t programFiles[MAX_PATH] = {};
  ASSERT_EQ(S_OK, ::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles));
  EXPECT_EQ(std::wstring(programFiles) + L"\\Tavo\\TavoInstaller", InstallerFolder());
}

// DeleteTree removes a folder or a single file, clearing read-only attributes first; a missing
// path is not an error.
TEST(DeleteTest, DeleteTreeRemovesReadOnlyContent) {
  ScratchDir dir;
  std::wstring root = dir / L"tree";
  ASSERT_TRUE(CreateFolders(root + L"\\sub\\deeper"));
  ASSERT_TRUE(WriteFileBytes(root + L"\\a.txt", "a"));
  ASSERT_TRUE(WriteFileBytes(root + L"\\sub\\deeper\\b.txt", "b"));
  MakeReadOnly(root + L"\\a.txt");
  MakeReadOnly(root + L"\\sub\\deeper\\b.txt");
  DeleteTree(root);
  EXPECT_FALSE(FolderExists(root));
  ASSERT_TRUE(WriteFileBytes(dir / L"single.txt", "s"));
  MakeReadOnly(dir / L"single.txt");
  DeleteTree(dir / L"single.txt");
  EXPECT_FALSE(FileExists(dir / L"single.txt"));
  DeleteTree(dir / L"missing");  // nothing to do, nothing reported
}

TEST(DeleteTest, DeleteFolderRemovesAReadOnlyTree) {
  ScratchDir dir;
  std::wstring root = dir / L"Product Folder";
  ASSERT_TRUE(CreateFolders(root + L"\\bin"));
  ASSERT_TRUE(WriteFileBytes(root + L"\\bin\\locked.dll", "x"));
  ASSERT_TRUE(WriteFileBytes(root + L"\\readme.txt", "y"));
  MakeReadOnly(root + L"\\bin\\locked.dll");
  MakeReadOnly(root + L"\\readme.txt");
  // The path may end with a backslash; afterwards no file or folder of that name remains.
  DeleteFolder(root + L"\\");
  EXPECT_FALSE(FolderExists(root));
  EXPECT_FALSE(FileExists(root));
}

// The link must go as a link: keep.txt still being in its target shows that DeleteTree did not
// descend into it. Where creating a symbolic link is not permitted, the test is skipped.
TEST(DeleteTest, DeleteTreeRemovesAFolderLinkWithoutEmptyingItsTarget) {
  ScratchDir dir;
  ASSERT_TRUE(CreateFolders(dir / L"outside"));
  ASSERT_TRUE(WriteFileBytes(dir / L"outside\\keep.txt", "keep"));
  ASSERT_TRUE(CreateFolders(dir / L"tree"));
  if (!::CreateSymbolicLinkW((dir / L"tree\\link").c_str(), (dir / L"outside").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
    GTEST_SKIP() << "folder links cannot be created here, error " << ::GetLastError();
  }
  DeleteTree(dir / L"tree");
  EXPECT_FALSE(FolderExists(dir / L"tree"));
  EXPECT_EQ("keep", ReadFileBytes(dir / L"outside\\keep.txt"));
}

// TearDown sets the limit to 0 after every test; the default read below is 180000 ms.
class ProcessWaitTest : public ::testing::Test {
 protected:
  void TearDown() override { SetProcessWaitLimitForTesting(0); }
};

TEST_F(ProcessWaitTest, RunScriptReturnsTheExitCodeAndPassesArguments) {
  ScratchDir dir;
  ASSERT_TRUE(CreateFolders(dir / L"my scripts"));
  std::wstring script = dir / L"my scripts\\tavo pack.bat";
  // The script writes its first two arguments to args.txt beside itself and exits with the third.
  // Folder and file names contain blanks, so they must reach cmd quoted; -2 shows that a negative
  // exit code comes back as a negative int.
  ASSERT_TRUE(WriteFileBytes(script, "@echo off\r\necho %1 %2>\"%~dp0args.txt\"\r\nexit /b %3\r\n"));
  EXPECT_EQ(7, RunScript(script, L"install ext 7"));
  EXPECT_EQ("install ext\r\n", ReadFileBytes(dir / L"my scripts\\args.txt"));
  EXPECT_EQ(0, RunScript(script, L"uninstall x 0"));
  EXPECT_EQ(-2, RunScript(script, L"a b -2"));
}

TEST_F(ProcessWaitTest, RunProgramReturnsTheExitCodeOrMinusOne) {
  ASSERT_TRUE(FileExistsW(SleeperPath())) << SleeperPath();
  EXPECT_EQ(42, RunProgram(SleeperPath(), L"0 42")) << SleeperPath();
  // A program that cannot be started gives -1.
  EXPECT_EQ(-1, RunProgram(L"C:\\no\\such\\program.exe", L""));
  EXPECT_EQ(ProcessWaitLimit(), 180000u);
}

// With a 300 ms limit and a 2500 ms sleep, RunProgram gives up within 2000 ms and returns
// STILL_ACTIVE. The marker is absent at first and appears later, showing the program was not
// ended.
TEST_F(ProcessWaitTest, AProcessOutlivingTheWaitIsLeftRunningAndReadsAsStillActive) {
  ScratchDir dir;
  SetProcessWaitLimitForTesting(300);
  std::wstring marker = dir / L"program-ended";
  DWORD start = ::GetTickCount();
  EXPECT_EQ(static_cast<int>(STILL_ACTIVE), RunProgram(SleeperPath(), L"2500 5 \"" + marker + L"\""));
  EXPECT_LT(::GetTickCount() - start, 2000u);
  EXPECT_FALSE(FileExistsW(marker));
  EXPECT_TRUE(WaitForFile(marker, 10000)) << "the program was left running and finishes on its own";

  std::wstring script = dir / L"slow.bat";
  std::wstring scriptMarker = dir / L"script-ended";
  std::wstring sleeper = SleeperPath();
  // The sleeper's path is narrowed character by character into the batch text, which keeps it
  // correct only for an ASCII path; %~1 strips the quotes from the marker argument.
  ASSERT_TRUE(WriteFileBytes(script, "@\"" + std::string(sleeper.begin(), sleeper.end()) + "\" 2500 3 \"%~1\"\r\n"));
  start = ::GetTickCount();
  EXPECT_EQ(static_cast<int>(STILL_ACTIVE), RunScript(script, L"\"" + scriptMarker + L"\""));
  EXPECT_LT(::GetTickCount() - start, 2000u);
  EXPECT_TRUE(WaitForFile(scriptMarker, 10000));
}

}  // namespace
