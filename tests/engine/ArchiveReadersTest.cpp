// Behaviour both zip readers share: replacing files, refusing entries that would leave the
// output folder, and failing cleanly on damaged, encrypted or unusual archives.
#include <windows.h>

#include <gtest/gtest.h>

#include <random>

#include "EngineTestHelpers.h"
#include "archive/SevenZipArchive.h"
#include "archive/ZipArchive.h"
#include "common/TextConvert.h"
#include "support/TestSupport.h"

using engine_test::LogCapture;
using engine_test::TreeOf;
using engine_test::WriteZip;
using engine_test::ZipItem;
using testing_support::CreateFolders;
using testing_support::FileExistsW;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

namespace {

// Picks which reader a parameterized test runs against; every TEST_P below runs once for each
// value.
enum class Reader { Minizip, SevenZip };

// Gives both readers one call shape, so each test can judge them by their result, where 0 means
// success for either. Minizip gets no list pointer and empty filters; 7-Zip gets a folder list
// nobody reads and false as its last argument.
int Extract(Reader reader, const std::wstring& archive, const std::wstring& output) {
  if (reader == Reader::Minizip) return UnzipArchive(archive, output, nullptr, L"", L"");
  std::vector<std::wstring> folders;
  return SevenZipArchive(archive, output, folders, false);
}

// The random number gives each escaped name its own value for every form and every run, so a file
// found at one of the checked places can only come from this iteration.
std::string UniqueToken() {
  std::random_device random;
  return "escaped-" + std::to_string(random()) + ".txt";
}

// TestWithParam supplies GetParam(), which each test hands to Extract and uses to choose the
// expectations that differ between the readers.
class ArchiveReadersTest : public ::testing::TestWithParam<Reader> {};

// Passing needs two things: the old f.txt is longer than its replacement, so it must be truncated
// rather than overwritten in place, and g.txt is read-only and stored without deflate.
TEST_P(ArchiveReadersTest, ExistingFilesAreReplacedEvenWhenReadOnly) {
  ScratchDir dir;
  ASSERT_TRUE(CreateFolders(dir / L"out\\P"));
  ASSERT_TRUE(WriteFileBytes(dir / L"out\\P\\f.txt", "old contents, longer than the new ones"));
  ASSERT_TRUE(WriteFileBytes(dir / L"out\\P\\g.txt", "old"));
  ASSERT_TRUE(::SetFileAttributesW((dir / L"out\\P\\g.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(WriteZip(dir / L"a.zip", {{"P/", ""}, {"P/f.txt", "new f"}, {"P/g.txt", "new g", false}}));
  EXPECT_EQ(0, Extract(GetParam(), dir / L"a.zip", dir / L"out"));
  EXPECT_EQ("new f", ReadFileBytes(dir / L"out\\P\\f.txt"));
  EXPECT_EQ("new g", ReadFileBytes(dir / L"out\\P\\g.txt"));
}

TEST_P(ArchiveReadersTest, EntriesLeavingTheOutputFolderAreRefusedAndNothingOutsideIsTouched) {
  // Each form aims the token outside the output folder: by climbing with "..", with either
  // separator, or by starting at a root, a drive or a share. The last form has two %s, which
  // snprintf fills with the same token.
  const char* const forms[] = {"../%s",  "../../%s",   "ok/../../%s", "..\\%s",       "ok\\..\\..\\%s",
                               "/%s",    "\\%s",       "C:/%s",       "C:%s",         "//server/share/%s",
                               "ok/../%s/../../%s"};
  // Read once before the loop, so the checks below also cover an entry resolved against the
  // process's working folder.
  wchar_t currentFolder[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, currentFolder);
  for (const char* form : forms) {
    LogCapture log;
    ScratchDir dir;
    std::string token = UniqueToken();
    char name[256];
    // Forms with a single %s simply ignore the second argument.
    snprintf(name, sizeof(name), form, token.c_str(), token.c_str());
    // The bad entry sits between two good ones. The expected tree holds first.txt but not
    // after.txt, which shows that extraction stops at the refused entry.
    ASSERT_TRUE(WriteZip(dir / L"evil.zip", {{"ok/first.txt", "1"}, {name, "escaped"}, {"ok/after.txt", "2"}}));
    // The output lies two levels below the scratch folder, so an entry that climbs once or twice
    // still lands inside it, where TreeOf sees it.
    std::wstring output = dir / L"out\\inner";
    ASSERT_TRUE(CreateFolders(output));

    int result = Extract(GetParam(), dir / L"evil.zip", output);
    EXPECT_NE(0, result) << name;
    EXPECT_TRUE(log.Contains(L"unsafe archive entry refused: ")) << name;
    EXPECT_EQ((std::vector<std::wstring>{L"evil.zip", L"out\\", L"out\\inner\\", L"out\\inner\\ok\\",
                                         L"out\\inner\\ok\\first.txt"}),
              TreeOf(dir.path()))
        << name;
    std::wstring leaf = Utf8ToWide(token);
    // Escapes that leave the scratch folder entirely are looked for at the C: root, in the working
    // folder and at the Z: root.
    for (const std::wstring& elsewhere : {L"C:\\" + leaf, std::wstring(currentFolder) + L"\\" + leaf, L"Z:\\" + leaf}) {
      EXPECT_FALSE(FileExistsW(elsewhere)) << name;
    }
  }
}

TEST_P(ArchiveReadersTest, ListingRefusesEntriesLeavingTheFolderToo) {
  LogCapture log;
  ScratchDir dir;
  ASSERT_TRUE(WriteZip(dir / L"evil.zip", {{"../up/x.txt", "x"}, {"ok/y.txt", "y"}}));
  std::vector<std::wstring> list;
  // The readers report a refused listing differently: minizip returns -1, 7-Zip only something
  // other than 0. Either way nothing may be listed, not even the safe ok/y.txt.
  if (GetParam() == Reader::Minizip) {
    EXPECT_EQ(-1, UnzipArchive(dir / L"evil.zip", L"", &list, L"", L""));
  } else {
    EXPECT_NE(0, SevenZipArchive(dir / L"evil.zip", dir / L"out", list, true));
  }
  EXPECT_TRUE(list.empty());
  // The logged name shows the entry's forward slashes turned into backslashes.
  EXPECT_TRUE(log.Contains(L"unsafe archive entry refused: ..\\up\\x.txt"));
}

TEST_P(ArchiveReadersTest, DamagedFilesFailCleanly) {
  ScratchDir dir;
  ASSERT_TRUE(WriteZip(dir / L"good.zip", {{"D/one.txt", std::string(5000, 'a')}, {"D/two.txt", "two"}}));
  std::string good = ReadFileBytes(dir / L"good.zip");
  // With a fixed seed the random bytes are the same on every run, so a failure repeats.
  std::mt19937 generator(1234);
  std::string random(8192, '\0');
  for (char& c : random) c = static_cast<char>(generator());
  struct Damage {
    const wchar_t* name;
    std::string bytes;
  } cases[] = {
      {L"random.zip", random},
      {L"truncated.zip", good.substr(0, good.size() / 2)},
      {L"headless.zip", good.substr(good.size() / 2)},
      {L"zero.zip", ""},
  };
  for (const Damage& damage : cases) {
    LogCapture log;
    ASSERT_TRUE(WriteFileBytes(dir / damage.name, damage.bytes));
    int result = Extract(GetParam(), dir / damage.name, dir / L"out");
    // Each reader has its own failure code and log text, and both name the archive that could not
    // be opened.
    if (GetParam() == Reader::Minizip) {
      EXPECT_EQ(-1, result) << damage.name;
      EXPECT_TRUE(log.Contains(L"cannot open zip file " + (dir / damage.name))) << damage.name;
    } else {
      EXPECT_EQ(kSevenZipNotAnArchive, result) << damage.name;
      EXPECT_TRUE(log.Contains(L"7zip can not open file as archive : " + (dir / damage.name))) << damage.name;
    }
  }
  // A missing archive fails as well. After all five failures out must be empty or absent; TreeOf
  // also returns an empty list for a folder that does not exist.
  EXPECT_NE(0, Extract(GetParam(), dir / L"missing.zip", dir / L"out"));
  EXPECT_TRUE(TreeOf(dir / L"out").empty());
}

TEST_P(ArchiveReadersTest, EncryptedEntriesFailWithoutWritingCiphertext) {
  LogCapture log;
  ScratchDir dir;
  // Both the deflated and the stored form are tried. The archive and out are reused, so the second
  // pass also replaces plain.txt.
  for (bool deflate : {true, false}) {
    ZipItem secret{"E/secret.txt", "SECRET CONTENT", deflate, "password"};
    ASSERT_TRUE(WriteZip(dir / L"enc.zip", {{"E/plain.txt", "plain"}, secret}));
    EXPECT_NE(0, Extract(GetParam(), dir / L"enc.zip", dir / L"out")) << deflate;
    EXPECT_EQ("plain", ReadFileBytes(dir / L"out\\E\\plain.txt"));
    // At most an empty placeholder remains; never bytes that pass for the file's content.
    EXPECT_EQ("", ReadFileBytes(dir / L"out\\E\\secret.txt")) << deflate;
  }
}

// 70 three-byte characters make a 210-byte folder name and 40 make a 120-byte leaf, so with "/"
// and ".txt" the name has 335 bytes, past the 300 asserted below.
TEST_P(ArchiveReadersTest, LongEntryNamesAreReadWhole) {
  ScratchDir dir;
  std::string folder, leaf;
  for (int i = 0; i < 70; ++i) folder += "\xE6\x96\x87";  // 3 bytes each in UTF-8
  for (int i = 0; i < 40; ++i) leaf += "\xE5\xAD\x97";
  std::string name = folder + "/" + leaf + ".txt";
  ASSERT_GE(name.size(), 300u);
  ASSERT_TRUE(WriteZip(dir / L"long.zip", {{name, "long"}, {folder + "/short.txt", "short"}}));
  EXPECT_EQ(0, Extract(GetParam(), dir / L"long.zip", dir / L"out"));
  std::wstring wideFolder = Utf8ToWide(folder);
  EXPECT_EQ("long", ReadFileBytes(dir / L"out\\" + wideFolder + L"\\" + Utf8ToWide(leaf) + L".txt"));
  EXPECT_EQ("short", ReadFileBytes(dir / L"out\\" + wideFolder + L"\\short.txt"));
  // Three items: the folder and its two files. A name cut short would show up as an extra entry.
  EXPECT_EQ(3u, TreeOf(dir / L"out").size());
  if (GetParam() == Reader::Minizip) {
    std::vector<std::wstring> list;
    // Listing with "*" returns the paths with backslashes, in the order of the archive.
    EXPECT_EQ(0, UnzipArchive(dir / L"long.zip", L"", &list, L"*", L""));
    EXPECT_EQ((std::vector<std::wstring>{Utf8ToWide(folder + "\\" + leaf + ".txt"), wideFolder + L"\\short.txt"}),
              list);
  }
}

// The name generator turns each parameter into a readable suffix, so results show as
// BothReaders/ArchiveReadersTest.<test>/Minizip and .../SevenZip.
INSTANTIATE_TEST_SUITE_P(BothReaders, ArchiveReadersTest, ::testing::Values(Reader::Minizip, Reader::SevenZip),
                         [](const ::testing::TestParamInfo<Reader>& info) {
                           return info.param == Reader::Minizip ? "Minizip" : "SevenZip";
                         });

}  // namespace
