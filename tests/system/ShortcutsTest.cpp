// Desktop, Start-menu and internet shortcuts of an unpacked product, read back through the
// shell's own objects. The shell folders are pointed at a scratch folder, so nothing of the
// prefix's real desktop is touched.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "common/PathUtil.h"
#include "common/StringTable.h"
#include "common/UniqueHandle.h"
#include "engine/RecordShortcuts.h"
#include "support/TestSupport.h"
#include "system/Shortcuts.h"

using testing_support::CreateFolders;
using testing_support::FileExistsW;
using testing_support::ListFiles;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

namespace {

// The three fields ReadLink fills from a .lnk file. Each is empty when the link stores nothing for
// it.
struct LinkInfo {
  std::wstring target, workingFolder, description;
};

// Loads a .lnk through the shell's ShellLink object and its IPersistFile. COM must already be
// initialised on the thread, which the fixture's com_ member does. Returns false when the object
// cannot be made or the file cannot be loaded; otherwise it copies out the target, working folder
// and description.
bool ReadLink(const std::wstring& path, LinkInfo& info) {
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.receiveVoid())) ||
      FAILED(link->QueryInterface(IID_IPersistFile, file.receiveVoid())) || FAILED(file->Load(path.c_str(), STGM_READ)))
    return false;
  wchar_t buffer[MAX_PATH] = {};
  // SLGP_RAWPATH returns the path as stored, without expanding environment variables, so the
  // comparison is with the literal text that was written.
  link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH);
  info.target = buffer;
  // The buffer is cleared before each read so that a getter that writes nothing leaves the field
  // empty instead of repeating the previous value.
  buffer[0] = 0;
  link->GetWorkingDirectory(buffer, MAX_PATH);
  info.workingFolder = buffer;
  buffer[0] = 0;
  link->GetDescription(buffer, MAX_PATH);
  info.description = buffer;
  return true;
}

// A .url file is an INI file with an [InternetShortcut] section. A missing key or file reads back
// as the empty default.
std::wstring IniValue(const std::wstring& file, const wchar_t* key) {
  wchar_t value[1024] = {};
  ::GetPrivateProfileStringW(L"InternetShortcut", key, L"", value, 1024, file.c_str());
  return value;
}

// Every file and folder below `folder`, as paths relative to it.
std::vector<std::wstring> TreeListing(const std::wstring& folder, const std::wstring& prefix = L"") {
  // Entries are in the order FindFirstFileW/FindNextFileW give them, and each directory comes
  // before its own contents. Callers therefore compare by membership, not by position.
  std::vector<std::wstring> all;
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
  // A folder that cannot be opened gives an empty listing instead of an error.
  if (!find) return all;
  do {
    const std::wstring name = data.cFileName;
    // Skipping the self and parent entries keeps the recursion from looping on itself or leaving
    // the tree.
    if (name == L"." || name == L"..") continue;
    all.push_back(prefix + name);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      for (const std::wstring& below : TreeListing(folder + L"\\" + name, prefix + name + L"\\")) all.push_back(below);
    }
  } while (::FindNextFileW(find.get(), &data));
  return all;
}

// Builds a scratch tree with an install folder holding two top folders, app1 and app2\bin, and
// redirects the desktop, Programs and staging folders into it. No test writes to the real shell
// folders.
class ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    // Two levels below root_\Program Files. This is the depth that lets "..\\..\\evil.exe",
    // resolved against install_, land exactly on the decoy written below.
    install_ = root_ + L"\\Program Files\\Tavo\\Reel";
    folders_.desktop = root_ + L"\\Desktop";
    folders_.programs = root_ + L"\\Programs";
    folders_.staging = root_ + L"\\Temp";
    for (const std::wstring& f : {folders_.desktop, folders_.programs, folders_.staging, install_ + L"\\app1",
                                  install_ + L"\\app2\\bin"})
      ASSERT_TRUE(CreateFolders(f));
    ASSERT_TRUE(WriteFileBytes(install_ + L"\\app1\\a.exe", "MZ"));
    ASSERT_TRUE(WriteFileBytes(install_ + L"\\app2\\bin\\b.exe", "MZ"));
    ASSERT_TRUE(WriteFileBytes(install_ + L"\\app2\\tavo.ico", "ico"));
    // Would be a valid target if a path were allowed to climb out of the install folder.
    ASSERT_TRUE(WriteFileBytes(root_ + L"\\Program Files\\evil.exe", "MZ"));
    // Every shortcut call from here on writes into folders_. TearDown passes an empty set to undo
    // this.
    SetShortcutFoldersForTesting(folders_);
  }
  void TearDown() override { SetShortcutFoldersForTesting({}); }

  std::wstring Desktop(const std::wstring& leaf) const { return folders_.desktop + L"\\" + leaf; }

  // Declared first, so COM is initialised before the other members and torn down after them, since
  // members are destroyed in reverse order.
  ScopedCom com_;
  ScratchDir scratch_;
  std::wstring root_, install_;
  ShortcutFolders folders_;
  // The top folders below install_ in which relative targets and icons are looked up.
  const std::vector<std::wstring> tops_ = {L"app1", L"app2"};
};

TEST_F(ShortcutsTest, PerShortcutSwitchesFollowNameOrderAndTargetsAreFoundUnderTheTopFolders) {
  InstallData record;
  record.wantShortcuts = true;
  // The list order is B, A, but the switches pair with shortcuts in name order. A takes "yes" and
  // B takes "no", so only A.lnk is expected on the desktop.
  record.shortcuts = {{L"B", L"bin\\b.exe"}, {L"A", L"a.exe"}};  // name order: A, B
  record.shortcutSwitches = {L"yes", L"no"};
  CreateRecordShortcuts(record, install_, tops_, false);
  EXPECT_EQ(std::vector<std::wstring>{L"A.lnk"}, ListFiles(folders_.desktop));
  LinkInfo a;
  ASSERT_TRUE(ReadLink(Desktop(L"A.lnk"), a));
  // "a.exe" is found under the first top folder, and the working folder is that top folder.
  EXPECT_EQ(install_ + L"\\app1\\a.exe", a.target);
  EXPECT_EQ(install_ + L"\\app1", a.workingFolder);

  // Without switches both get links; B's target and working folder are under the second top.
  record.shortcutSwitches.clear();
  CreateRecordShortcuts(record, install_, tops_, false);
  LinkInfo b;
  ASSERT_TRUE(ReadLink(Desktop(L"B.lnk"), b));
  EXPECT_EQ(install_ + L"\\app2\\bin\\b.exe", b.target);
  // The working folder is the top folder app2, not bin, the folder the exe sits in.
  EXPECT_EQ(install_ + L"\\app2", b.workingFolder);
}

TEST_F(ShortcutsTest, NoDesktopSwitchKeepsStartMenuLinksInTheirSubFolder) {
  InstallData record;
  record.wantShortcuts = true;
  record.wantStartMenu = true;
  record.startMenuFolder = L"Tavo\\Reel";
  record.appUserModelId = L"Tavo.Reel";
  record.activatorId = L"{0F3B2A90-6C1D-4E51-9B7A-3D2E1C0B9A88}";
  record.shortcuts = {{L"Tavo Reel", L"a.exe"}};
  testing_support::LogCapture log;
  // With the last argument true the desktop stays empty, while the Start-menu link is still made
  // below Programs in the record's sub-folder.
  CreateRecordShortcuts(record, install_, tops_, true);
  // Wine keeps no AppUserModelID on a link; the committed property store is seen in the log.
  EXPECT_TRUE(log.Contains(L"Set AppUserModelID of StartMenu successfully!")) << log.Text();
  EXPECT_TRUE(ListFiles(folders_.desktop).empty());
  LinkInfo link;
  ASSERT_TRUE(ReadLink(folders_.programs + L"\\Tavo\\Reel\\Tavo Reel.lnk", link));
  EXPECT_EQ(install_ + L"\\app1\\a.exe", link.target);
  // The description comes from the catalogue row matched by the shortcut's name, not from the
  // record.
  EXPECT_EQ(LoadUiString(329), link.description);  // the product's description, by prefix row
  EXPECT_TRUE(ListFiles(folders_.staging).empty()) << "the staged link is removed after the copy";
}

TEST_F(ShortcutsTest, MissingTargetMakesNoLinkAndAnExistingLinkIsReplaced) {
  InstallData record;
  record.wantShortcuts = true;
  record.shortcuts = {{L"Gone", L"missing.exe"}, {L"A", L"a.exe"}};
  // A.lnk is made first pointing at old.exe. The later check then shows that the record's link
  // replaced it and was not skipped because the file already existed.
  ASSERT_FALSE(CreateDesktopShortcut(L"A", root_ + L"\\old.exe", root_).empty());
  CreateRecordShortcuts(record, install_, tops_, false);
  // "missing.exe" exists under neither top folder, so no Gone.lnk is made, and no empty or
  // dangling link either.
  EXPECT_EQ(std::vector<std::wstring>{L"A.lnk"}, ListFiles(folders_.desktop));
  LinkInfo a;
  ASSERT_TRUE(ReadLink(Desktop(L"A.lnk"), a));
  EXPECT_EQ(install_ + L"\\app1\\a.exe", a.target);
}

TEST_F(ShortcutsTest, InternetShortcutTakesTheIconFoundUnderTheSecondTopFolder) {
  InstallData record;
  // Each entry is split at commas and its parts trimmed of spaces, giving a name, a URL and an
  // icon name. An entry with only a name produces no file.
  record.urlShortcuts = {L" Tavo Web , https://www.tavo.example/ , tavo.ico", L"OnlyAName"};
  CreateRecordShortcuts(record, install_, tops_, false);
  EXPECT_EQ(std::vector<std::wstring>{L"Tavo Web.url"}, ListFiles(folders_.desktop));
  const std::wstring url = Desktop(L"Tavo Web.url");
  EXPECT_EQ(L"https://www.tavo.example/", IniValue(url, L"URL"));
  // The bare icon name is resolved to the file found under app2.
  EXPECT_EQ(install_ + L"\\app2\\tavo.ico", IniValue(url, L"IconFile"));
}

// Names, targets, Start-menu folders and icons come from a manifest: none of them may make the
// installer write or point a link outside the folders it owns.
TEST_F(ShortcutsTest, PathsThatEscapeAreRefusedAndNothingIsWrittenElsewhere) {
  // A snapshot of every path under root_, including the staging folder, so that any file written
  // anywhere in the tree shows up in the difference.
  const std::vector<std::wstring> before = TreeListing(root_);
  InstallData record;
  record.wantShortcuts = true;
  record.wantStartMenu = true;
  // This Start-menu folder would climb two levels out of Programs. No file may appear outside it
  // or anywhere else.
  record.startMenuFolder = L"..\\..\\Escaped";
  // Up and Drive climb or jump out of the install folder. Abs names a real file, but by absolute
  // path. The names "..\\Climb" and "CON" are refused even though their targets are valid.
  record.shortcuts = {{L"Up", L"..\\..\\evil.exe"},       {L"Abs", root_ + L"\\Program Files\\evil.exe"},
                      {L"..\\Climb", L"a.exe"},           {L"CON", L"a.exe"},
                      {L"Drive", L"C:evil.exe"}};
  record.urlShortcuts = {L"Web, https://www.tavo.example/, C:\\Windows\\evil.ico",
                         L"..\\..\\Web2, https://www.tavo.example/"};
  testing_support::LogCapture log;
  CreateRecordShortcuts(record, install_, tops_, false);
  // Up, Abs and Drive give the three refused targets.
  EXPECT_EQ(3u, log.Count(L"Shortcut target refused")) << log.Text();
  // "..\\Climb", "CON" and "..\\..\\Web2" give the three refused names.
  EXPECT_EQ(3u, log.Count(L"Shortcut name refused")) << log.Text();
  std::vector<std::wstring> after = TreeListing(root_);
  std::vector<std::wstring> added;
  for (const std::wstring& path : after) {
    if (std::find(before.begin(), before.end(), path) == before.end()) added.push_back(path);
  }
  // Only the first internet shortcut survives: its name and URL are acceptable, and nothing else
  // was written, not even a staged file.
  EXPECT_EQ(std::vector<std::wstring>{L"Desktop\\Web.url"}, added);
  // The absolute icon path is dropped, while the link itself is still written.
  EXPECT_EQ(L"", IniValue(Desktop(L"Web.url"), L"IconFile"));
}

// Some rows match a name exactly and others any name that starts with their key. The first name
// with " 2" appended gets nothing, while a longer name built on the second row's key still gets
// that row.
TEST(ShortcutDescription, CatalogueRowsMatchExactlyOrByPrefix) {
  EXPECT_EQ(LoadUiString(338), ShortcutDescription(L"Tavo Hub"));
  EXPECT_FALSE(ShortcutDescription(L"Tavo Hub").empty());
  EXPECT_EQ(LoadUiString(329), ShortcutDescription(L"Tavo Reel 12 Ultra"));
  EXPECT_EQ(L"", ShortcutDescription(L"Tavo Hub 2"));
  EXPECT_EQ(L"", ShortcutDescription(L"Notepad"));
}

// Device names are refused even with an extension, as in "COM1.exe" and "NUL.txt". "com10" passes
// because it is not a device name. Names ending in '.' or a space, wildcards and the empty name
// are refused.
TEST(PlainNames, DevicesSeparatorsAndClimbingAreRefused) {
  struct Case {
    const wchar_t* name;
    bool plain;
  } cases[] = {{L"setup.exe", true},  {L"Tavo Reel", true}, {L"..", false},     {L".", false},
               {L"a\\b", false},      {L"a/b", false},      {L"C:x", false},    {L"COM1.exe", false},
               {L"aux", false},       {L"NUL.txt", false},  {L"com10", true},   {L"trail.", false},
               {L"trail ", false},    {L"a*b", false},      {L"", false},       {L"lpt9", false}};
  for (const Case& c : cases) EXPECT_EQ(c.plain, IsPlainName(c.name)) << c.name;
  // Both separators are accepted. A leading separator, an empty segment ("a\\\\b"), a drive or a
  // ".." segment makes the path not relative-below.
  EXPECT_TRUE(IsRelativePathBelow(L"Tavo\\Reel"));
  EXPECT_TRUE(IsRelativePathBelow(L"bin/b.exe"));
  EXPECT_FALSE(IsRelativePathBelow(L"..\\x"));
  EXPECT_FALSE(IsRelativePathBelow(L"\\x"));
  EXPECT_FALSE(IsRelativePathBelow(L"a\\\\b"));
  EXPECT_FALSE(IsRelativePathBelow(L"C:\\x"));
}

}  // namespace
