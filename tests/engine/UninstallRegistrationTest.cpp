// Uninstall registration on the real registry of the test prefix: the entry's values, what a
// sub-action may touch, the permanent uninstaller copy, the bookkeeping keys, and the readers
// with whatever another administrator may have left in the entries.
#include <gtest/gtest.h>

#include <windows.h>

#include <random>

#include "common/Registry.h"
#include "engine/ApplicationLaunch.h"
#include "engine/UninstallRegistration.h"
#include "manifest/ActionText.h"
#include "support/TestSupport.h"
#include "system/FileHelpers.h"

using testing_support::BuildPath;
using testing_support::CreateFolders;
using testing_support::LogCapture;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

namespace {

// A random suffix of up to nine digits keeps entries from different runs or parallel tests apart
// under HKEY_LOCAL_MACHINE.
std::wstring UniqueId(const std::wstring& stem) {
  std::random_device rd;
  return stem + L" " + std::to_wstring(rd() % 1000000000);
}

// Removes the named uninstall entries and bookkeeping values at the end of a test.
class RegistryCleanup {
 public:
  // Bookkeeping values are named by install location and removed from both the main and the VL
  // key, since a test may not know which variant wrote them.
  ~RegistryCleanup() {
    for (const auto& id : ids_) {
      ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, UninstallEntryKey(id).c_str());
      ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, UninstallEntryKey(id).c_str());
    }
    for (const auto& location : locations_) {
      DeleteRegValue(HKEY_LOCAL_MACHINE, kMainBookkeepingKey, location);
      DeleteRegValue(HKEY_LOCAL_MACHINE, kVlBookkeepingKey, location);
    }
  }
  // Returns the stored string so a caller can record and assign in one expression. Callers copy it
  // at once, because a later emplace_back may reallocate and leave a held reference dangling.
  const std::wstring& id(const std::wstring& id) { return ids_.emplace_back(id); }
  const std::wstring& location(const std::wstring& location) { return locations_.emplace_back(location); }

 private:
  std::vector<std::wstring> ids_, locations_;
};

std::wstring EntryString(const std::wstring& id, const std::wstring& name) {
  std::wstring value;
  return ReadRegString(HKEY_LOCAL_MACHINE, UninstallEntryKey(id), name, value) ? value : L"<none>";
}

DWORD EntryDword(const std::wstring& id, const std::wstring& name) {
  // The marker stays when the read fails, so a missing value cannot equal the expected 1 or 1000.
  DWORD value = 0xDEADBEEF;
  ReadRegDword(HKEY_LOCAL_MACHINE, UninstallEntryKey(id), name, value);
  return value;
}

std::wstring Bookkept(const wchar_t* key, const std::wstring& location) {
  std::wstring value;
  return ReadRegString(HKEY_LOCAL_MACHINE, key, location, value) ? value : L"<none>";
}

// Writes any type and byte count, creating the entry if needed, so the readers can be fed
// malformed data.
bool SetValue(const std::wstring& id, const std::wstring& name, DWORD type, const void* data, DWORD bytes) {
  UniqueRegKey key = CreateRegKey(HKEY_LOCAL_MACHINE, UninstallEntryKey(id));
  return key && ::RegSetValueExW(key.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), bytes) == 0;
}

// DLLs with known file versions, used for version display and uninstaller replacement.
std::wstring VersionedFile(const wchar_t* name) { return BuildPath(std::wstring(L"tests\\engine\\") + name); }

// Keeps whatever permanent uninstaller the prefix had and puts it back afterwards.
class UninstallerBackup {
 public:
  // Keeps the bytes of any uninstaller already there; the destructor writes them back, or deletes
  // the copy the test left when there was none.
  UninstallerBackup() : had_(FileExists(UninstallerPath())) {
    if (had_) bytes_ = ReadFileBytes(UninstallerPath());
  }
  ~UninstallerBackup() {
    if (had_) {
      WriteFileBytes(UninstallerPath(), bytes_);
    } else {
      ::DeleteFileW(UninstallerPath().c_str());
    }
  }

 private:
  bool had_;
  std::string bytes_;
};

}  // namespace

// The files total 600000 + 399999 + 1 = 1,000,000 bytes and EstimatedSize is 1000, so the size is
// divided by 1000 and not 1024. "Length:17" counts wide characters: "Tavo Test " is 10 and
// "édition" is 7.
TEST(UninstallRegistration, AMainItemWritesEveryValueOfItsEntry) {
  ScratchDir dir;
  RegistryCleanup cleanup;
  UninstallerBackup backup;
  // 1,000,000 bytes spread over the folder and two levels of sub-folders.
  ASSERT_TRUE(CreateFolders(dir / L"sub\\deeper"));
  ASSERT_TRUE(WriteFileBytes(dir / L"a.bin", std::string(600000, 'a')));
  ASSERT_TRUE(WriteFileBytes(dir / L"sub\\b.bin", std::string(399999, 'b')));
  ASSERT_TRUE(WriteFileBytes(dir / L"sub\\deeper\\c.bin", "c"));

  UninstallRegistration r;
  r.uninstallId = cleanup.id(UniqueId(L"Tavo Test Product"));
  r.displayName = L"Tavo Test \u00e9dition";
  r.installLocation = cleanup.location(dir.path());
  // With no main file, DisplayIcon still names it and DisplayVersion falls back to 1.0.
  r.mainFilePath = dir / L"bin\\TestProduct.exe";  // not there
  r.mainItem = r.createUninstallEntry = r.vlItem = true;
  LogCapture log;
  AddUninstallThreadProc(r);

  const std::wstring& id = r.uninstallId;
  // Both the uninstaller path and the id are quoted; the quiet form adds /silent.
  const std::wstring uninstall = L"\"" + UninstallerPath() + L"\" uninstall \"" + id + L"\"";
  EXPECT_EQ(EntryString(id, L"InstallLocation"), dir.path());
  EXPECT_EQ(EntryString(id, L"MultiFolder"), L"<none>");
  EXPECT_EQ(EntryString(id, L"DisplayName"), r.displayName);
  EXPECT_EQ(EntryString(id, L"DisplayIcon"), r.mainFilePath);
  EXPECT_EQ(EntryString(id, L"UninstallString"), uninstall);
  EXPECT_EQ(EntryString(id, L"QuietUninstallString"), uninstall + L" /silent");
  EXPECT_EQ(EntryString(id, L"DisplayVersion"), L"1.0");
  EXPECT_EQ(EntryString(id, L"Publisher"), L"Tavo AG");
  EXPECT_EQ(EntryDword(id, L"NoModify"), 1u);
  EXPECT_EQ(EntryDword(id, L"EstimatedSize"), 1000u);
  EXPECT_EQ(EntryString(id, L"IsVL"), L"1");
  EXPECT_TRUE(log.Contains(L"Debug Set Uninstall DisplayName:Tavo Test \u00e9dition Length:17"));
  // The log lines are matched exactly as logged, spelling included.
  for (const wchar_t* line : {L"AddUninstallThreadProc Enter", L"isMainItem: 1", L"isCreateUninstall: 1",
                              L"isMutiFolder: 0", L"isVL: 1", L"AddUninstallThreadProc Leave"})
    EXPECT_TRUE(log.Contains(line)) << line;

  // With the main file in place its version is shown, and a product outside the VL variant has
  // no IsVL.
  ASSERT_TRUE(::CopyFileW(VersionedFile(L"version_24_5_1_9.dll").c_str(), (dir / L"main.dll").c_str(), FALSE));
  r.mainFilePath = dir / L"main.dll";
  r.vlItem = false;
  r.uninstallId = cleanup.id(UniqueId(L"Tavo Test Plain"));
  AddUninstallThreadProc(r);
  // The version comes from the main file's version resource.
  EXPECT_EQ(EntryString(r.uninstallId, L"DisplayVersion"), L"24.5.1.9");
  EXPECT_EQ(EntryString(r.uninstallId, L"IsVL"), L"<none>");
}

TEST(UninstallRegistration, SubActionsAndEntriesWithoutDisplayOnlyTouchTheLocation) {
  ScratchDir dir;
  RegistryCleanup cleanup;
  UninstallerBackup backup;
  UninstallRegistration main;
  main.uninstallId = cleanup.id(UniqueId(L"Tavo Test Shared"));
  main.displayName = L"Shared";
  main.installLocation = cleanup.location(dir / L"main");
  main.mainFilePath = dir / L"main\\x.exe";
  main.mainItem = main.createUninstallEntry = true;
  AddUninstallThreadProc(main);
  ASSERT_EQ(EntryString(main.uninstallId, L"DisplayName"), L"Shared");

  // Copying main keeps the same uninstall id, so the sub-action works on main's entry. It rewrites
  // InstallLocation and sets MultiFolder to "1", but leaves DisplayName alone and bookkeeps
  // nothing for its own folder.
  UninstallRegistration sub = main;
  sub.installLocation = cleanup.location(dir / L"sub");
  sub.displayName = L"Changed";
  sub.mainItem = false;
  sub.multiFolder = true;
  AddUninstallThreadProc(sub);
  EXPECT_EQ(EntryString(main.uninstallId, L"InstallLocation"), dir / L"sub");
  EXPECT_EQ(EntryString(main.uninstallId, L"MultiFolder"), L"1");
  EXPECT_EQ(EntryString(main.uninstallId, L"DisplayName"), L"Shared");
  EXPECT_EQ(Bookkept(kMainBookkeepingKey, dir / L"sub"), L"<none>");
  EXPECT_EQ(Bookkept(kMainBookkeepingKey, dir / L"main"), main.uninstallId);
  EXPECT_TRUE(IsMultiFolderEntry(main.uninstallId));
  EXPECT_EQ(InstallLocationOf(main.uninstallId), dir / L"sub");

  // A main item that asks for no entry is bookkept but never shows in the list of programs.
  UninstallRegistration hidden = main;
  hidden.uninstallId = cleanup.id(UniqueId(L"Tavo Test Hidden"));
  hidden.installLocation = cleanup.location(dir / L"hidden");
  hidden.createUninstallEntry = false;
  AddUninstallThreadProc(hidden);
  EXPECT_EQ(EntryString(hidden.uninstallId, L"InstallLocation"), dir / L"hidden");
  for (const wchar_t* name : {L"DisplayName", L"UninstallString", L"DisplayVersion", L"MultiFolder"})
    EXPECT_EQ(EntryString(hidden.uninstallId, name), L"<none>") << name;
  EXPECT_EQ(Bookkept(kMainBookkeepingKey, dir / L"hidden"), hidden.uninstallId);
  EXPECT_FALSE(IsMultiFolderEntry(hidden.uninstallId));
}

// A non-VL main item is bookkept under the main key and a VL one under the VL key. "Tavo Common
// VL" is additionally written as "Tavo Common" into the main key. A non-main item is bookkept
// nowhere.
TEST(UninstallRegistration, BookkeepingKeysFollowTheVariant) {
  ScratchDir dir;
  RegistryCleanup cleanup;
  UninstallerBackup backup;
  // The fixed name is registered once here, since the loop only registers generated ids.
  cleanup.id(L"Tavo Common VL");
  struct Case {
    std::wstring id;
    bool vl, main;
    std::wstring inMain, inVl;
  } cases[] = {
      {UniqueId(L"Tavo Test Editor"), false, true, L"id", L"<none>"},
      {UniqueId(L"Tavo Test Editor VL"), true, true, L"<none>", L"id"},
      {L"Tavo Common VL", true, true, L"Tavo Common", L"Tavo Common VL"},
      {UniqueId(L"Tavo Test Addon"), true, false, L"<none>", L"<none>"},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (c.id != L"Tavo Common VL") cleanup.id(c.id);
    UninstallRegistration r;
    r.uninstallId = c.id;
    // ++n gives each case its own folder, 1 to 4.
    r.installLocation = cleanup.location(dir / std::to_wstring(++n));
    r.vlItem = c.vl;
    r.mainItem = c.main;
    AddUninstallThreadProc(r);
    EXPECT_EQ(Bookkept(kMainBookkeepingKey, r.installLocation), c.inMain == L"id" ? c.id : c.inMain) << c.id;
    EXPECT_EQ(Bookkept(kVlBookkeepingKey, r.installLocation), c.inVl == L"id" ? c.id : c.inVl) << c.id;
  }
  // A later registration for the same location replaces the value, and the reader of the
  // action texts finds it.
  UninstallRegistration again;
  again.uninstallId = cleanup.id(UniqueId(L"Tavo Test Later"));
  // Reuses case 1's folder, so its bookkeeping value is overwritten.
  again.installLocation = dir / L"1";
  again.mainItem = true;
  AddUninstallThreadProc(again);
  EXPECT_EQ(Bookkept(kMainBookkeepingKey, dir / L"1"), again.uninstallId);
  // The lookup finds the id for a folder below the bookkept location.
  EXPECT_EQ(UninstallIdForFolder(dir / L"1\\bin"), again.uninstallId);

  // Ids that do not name one entry are refused before anything is written.
  LogCapture log;
  // An empty id, one that climbs out of the uninstall key, and one that would end the quoted id
  // inside UninstallString are each refused with a log line. No entry and no bookkeeping value is
  // written.
  for (const wchar_t* bad : {L"", L"..\\Tavo Test Escape", L"Tavo Test\" /install \"x"}) {
    UninstallRegistration r;
    r.uninstallId = bad;
    r.installLocation = dir / L"bad";
    r.mainItem = r.createUninstallEntry = true;
    AddUninstallThreadProc(r);
  }
  EXPECT_EQ(log.Count(L"unusable uninstall id"), 3u);
  EXPECT_EQ(EntryString(L"Tavo Test\" /install \"x", L"InstallLocation"), L"<none>");
  EXPECT_EQ(Bookkept(kMainBookkeepingKey, dir / L"bad"), L"<none>");
  std::wstring rootLocation;
  // The empty id must not have written into the uninstall key itself.
  EXPECT_FALSE(ReadRegString(HKEY_LOCAL_MACHINE, UninstallEntryKey(L""), L"InstallLocation", rootLocation));
}

TEST(UninstallRegistration, ThePermanentUninstallerIsReplacedUnlessItIsNewer) {
  UninstallerBackup backup;
  RegistryCleanup cleanup;
  ScratchDir dir;
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::string ownBytes = ReadFileBytes(self);
  struct Case {
    const wchar_t* inPlace;  // nullptr: no uninstaller yet
    bool replaced;
  } cases[] = {{nullptr, true}, {L"version_3_0_3_18.dll", false}, {L"version_3_0_3_17.dll", true},
               {L"version_24_5_1_8.dll", false}};
  for (const Case& c : cases) {
    ::DeleteFileW(UninstallerPath().c_str());
    if (c.inPlace) {
      ASSERT_TRUE(CreateFolders(InstallerFolder()));
      ASSERT_TRUE(::CopyFileW(VersionedFile(c.inPlace).c_str(), UninstallerPath().c_str(), FALSE));
    }
    const std::string before = ReadFileBytes(UninstallerPath());
    UninstallRegistration r;
    r.uninstallId = cleanup.id(UniqueId(L"Tavo Test Copy"));
    r.installLocation = cleanup.location(dir.path());
    r.mainItem = true;
    LogCapture log;
    AddUninstallThreadProc(r);
    const std::string after = ReadFileBytes(UninstallerPath());
    EXPECT_EQ(after == ownBytes, c.replaced) << (c.inPlace ? c.inPlace : L"none");
    // The success line is matched with its spelling as logged.
    EXPECT_EQ(log.Contains(L"Info Copy TavoInstall.exe succeusfully!"), c.replaced);
    if (!c.replaced) {
      EXPECT_EQ(after, before);
    }

    // A sub-action never copies.
    ::DeleteFileW(UninstallerPath().c_str());
    r.mainItem = false;
    AddUninstallThreadProc(r);
    EXPECT_FALSE(FileExists(UninstallerPath()));
  }
}

// The readers must cope with any value another administrator left. A DWORD where a string belongs
// reads as empty or false, a string without a terminator is read in full, and an embedded null
// cuts the text. MultiFolder counts only as exactly "1", since "11" is refused.
TEST(UninstallRegistration, ReadersSurviveWhatOthersLeftInTheEntries) {
  RegistryCleanup cleanup;
  const std::wstring id = cleanup.id(UniqueId(L"Tavo Test Hostile"));
  EXPECT_EQ(InstallLocationOf(id), L"");  // no entry
  EXPECT_FALSE(IsMultiFolderEntry(id));

  DWORD number = 1;
  ASSERT_TRUE(SetValue(id, L"InstallLocation", REG_DWORD, &number, sizeof(number)));
  ASSERT_TRUE(SetValue(id, L"MultiFolder", REG_DWORD, &number, sizeof(number)));
  EXPECT_EQ(InstallLocationOf(id), L"");
  EXPECT_FALSE(IsMultiFolderEntry(id));

  // A text without its terminating null, and one with text hidden after an embedded null.
  const wchar_t bare[] = {L'C', L':', L'\\', L'x'};
  ASSERT_TRUE(SetValue(id, L"InstallLocation", REG_SZ, bare, sizeof(bare)));
  EXPECT_EQ(InstallLocationOf(id), L"C:\\x");
  const wchar_t hidden[] = L"1\0 and more";
  ASSERT_TRUE(SetValue(id, L"MultiFolder", REG_SZ, hidden, sizeof(hidden)));
  EXPECT_TRUE(IsMultiFolderEntry(id));
  // 6 bytes hold "11" and its terminator.
  ASSERT_TRUE(SetValue(id, L"MultiFolder", REG_SZ, L"11", 6));
  EXPECT_FALSE(IsMultiFolderEntry(id));
  // An odd byte count.
  ASSERT_TRUE(SetValue(id, L"InstallLocation", REG_SZ, L"C:\\y", 7));
  EXPECT_EQ(InstallLocationOf(id).substr(0, 3), L"C:\\");

  // A location far longer than any path is read, but is no common folder.
  const std::wstring huge(200000, L'x');
  ASSERT_TRUE(SetValue(id, L"InstallLocation", REG_SZ, huge.c_str(), static_cast<DWORD>((huge.size() + 1) * 2)));
  EXPECT_EQ(InstallLocationOf(id), huge);
  RegistryCleanup common;
  common.id(L"Tavo Common");
  ASSERT_TRUE(SetValue(L"Tavo Common", L"InstallLocation", REG_SZ, huge.c_str(),
                       static_cast<DWORD>((huge.size() + 1) * 2)));
  EXPECT_EQ(CommonFolder(), L"");
  const std::wstring fits(259, L'c');
  // 260 wide characters are the 259 of the text plus its null, the longest location CommonFolder
  // returns.
  ASSERT_TRUE(SetValue(L"Tavo Common", L"InstallLocation", REG_SZ, fits.c_str(), 260 * 2));
  EXPECT_EQ(CommonFolder(), fits);
}
