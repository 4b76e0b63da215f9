// Zip products installed end to end by the real installer from a local manifest: where the
// archive's content lands, its uninstall entry, and what happens to a previous copy when the new
// archive is broken or tries to write outside the install folder.
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "DriverTestSupport.h"
#include "engine/EngineTestHelpers.h"

using namespace driver_test;
using namespace testing_support;
using engine_test::FlipByteOf;
using engine_test::TreeOf;
using engine_test::WriteBzip2Zip;
using engine_test::WriteZip;
using engine_test::ZipItem;

namespace {

// A failed run's exit code of -1, as the unsigned value RunProgram reports.
constexpr DWORD kFailed = 0xFFFFFFFF;
// Each product's uninstall entry is this key followed by its uninstall id.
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
  // One action_product section that downloads Zip() by its local path. By default the run gets
  // /nodesktopshortcut, so no desktop link is made; extraKeys are appended to the section as
  // further key lines.
  RunResult Install(const std::wstring& extraKeys = L"", const std::vector<std::wstring>& switches = {L"/nodesktopshortcut"}) {
    return InstallManifest(L"[action_product]\nfilename=Product.zip\nurl=" + Zip() + L"\nuninstallid=" + id +
                           L"\ndisplayname=" + id + L"\nmainfile=Product.exe\n" + extraKeys,
                           switches);
  }
  // Runs a silent installation of the manifest's item sections.
  RunResult InstallManifest(const std::wstring& items, const std::vector<std::wstring>& switches) {
    std::wstring manifest = L"[setup]\nproductionname=Tavo Studio\n" + items;
    // The manifest is stored as UTF-8 in the TavoInstaller folder beside the copied installer,
    // which is the program RunProgram starts.
    WriteFileBytes(dir / L"TavoInstaller\\Offline.ini", Utf8(manifest));
    RunOptions options;
    options.exe = exe;
    options.tempDir = dir.path();
    std::vector<std::wstring> args = {L"/silent"};
    // The order is /silent, then the caller's switches, then /installpath with the scratch install
    // root.
    args.insert(args.end(), switches.begin(), switches.end());
    args.insert(args.end(), {L"/installpath", installRoot});
    return RunProgram(args, options);
  }
  std::wstring Log() { return ReadInstallerLog(dir.path()); }
  // Reads InstallLocation of the product's uninstall entry. It returns an empty string when the
  // entry or the value is missing, which the tests take to mean nothing was registered; size is in
  // bytes, 520 for MAX_PATH wide characters.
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

std::wstring ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  // An empty string on failure; callers then build paths from an empty base.
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return path;
}

// The text after the last backslash: "C:\Program Files" gives "Program Files". With no backslash,
// rfind gives npos, npos + 1 wraps to 0 and the whole string comes back.
std::wstring SplitLeaf(const std::wstring& path) { return path.substr(path.rfind(L'\\') + 1); }

bool Has(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// A name part that no other test and no earlier run uses: everything a case writes carries it.
std::wstring Token() {
  std::random_device rd;
  std::wstring token = L"tvx";
  // "tvx" plus eight random lower-case letters, eleven characters in all.
  for (int i = 0; i < 8; ++i) token += static_cast<wchar_t>(L'a' + rd() % 26);
  return token;
}

// A small program with the file version <major>.0.0.0.
std::string AppBytes(int major) {
  return ReadFileBytes(BuildPath(L"tests\\e2e\\versioned-app-" + std::to_wstring(major) + L".exe"));
}

// Every file and folder of the prefix's drive C:, in lower case.
std::set<std::wstring> DriveListing() {
  // Every path is lower-cased so that a listing taken before a run and one taken after compare
  // equal despite differences in letter case.
  std::set<std::wstring> listed;
  ListTree(L"C:", 25, listed);
  std::set<std::wstring> out;
  for (std::wstring path : listed) {
    std::transform(path.begin(), path.end(), path.begin(), towlower);
    out.insert(path);
  }
  return out;
}

// What a run changed on drive C: as far as it concerns one case: the paths that appeared and
// carry the case's token (every name the case hands the installer carries it), and the paths
// that disappeared and either carry the token or lie at most two levels below the drive (the
// Windows folder, a profile root, a program files folder), outside the suite's own folders.
// Other tests running at the same time change other places.
struct DriveChange {
  List added;
  List removed;
};
DriveChange ChangeBetween(const std::set<std::wstring>& before, const std::set<std::wstring>& after,
                          const std::wstring& token) {
  DriveChange change;
  std::wstring lowerToken = token;
  std::transform(lowerToken.begin(), lowerToken.end(), lowerToken.begin(), towlower);
  for (const std::wstring& path : after)
    if (!before.count(path) && Has(path, lowerToken)) change.added.push_back(path);
  for (const std::wstring& path : before)
    if (!after.count(path) &&
        (Has(path, lowerToken) || (std::count(path.begin(), path.end(), L'\\') <= 2 && !Has(path, L"\\tavo"))))
      change.removed.push_back(path);
  return change;
}

std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), towlower);
  return text;
}

// What a shell link says, read back through the shell's own link object.
struct LinkFacts {
  bool read = false;
  std::wstring target, arguments, workingFolder, description, icon;
};
// Needs COM initialized on the calling thread, which is why the tests that use it hold a ComScope.
// read becomes true only once Load succeeds, so false means the link is missing or unreadable.
// SLGP_RAWPATH returns the target without expanding environment variables.
LinkFacts ReadLink(const std::wstring& path) {
  LinkFacts facts;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return facts;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
      wchar_t text[MAX_PATH * 2] = {};
      facts.read = true;
      if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH))) facts.target = text;
      text[0] = 0;
      if (SUCCEEDED(link->GetArguments(text, MAX_PATH))) facts.arguments = text;
      text[0] = 0;
      if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH))) facts.workingFolder = text;
      text[0] = 0;
      if (SUCCEEDED(link->GetDescription(text, MAX_PATH))) facts.description = text;
      text[0] = 0;
      int index = 0;
      if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH, &index))) facts.icon = text;
    }
    file->Release();
  }
  link->Release();
  return facts;
}

// An internet shortcut is an INI file: its address and icon.
std::wstring UrlValue(const std::wstring& path, const wchar_t* key) {
  wchar_t value[1024] = {};
  // Gives an empty string when the file or the key is missing.
  GetPrivateProfileStringW(L"InternetShortcut", key, L"", value, 1024, path.c_str());
  return value;
}

// Writes a link at `path` to `target`, as an earlier installation would have left it.
bool WriteLink(const std::wstring& path, const std::wstring& target) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return false;
  link->SetPath(target.c_str());
  IPersistFile* file = nullptr;
  // The result is true only if the link object was created, gave its IPersistFile interface, and
  // saved to path.
  bool saved = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
               SUCCEEDED(file->Save(path.c_str(), TRUE));
  if (file) file->Release();
  link->Release();
  return saved;
}

// Apartment-threaded COM for the lifetime of one test body, undone when the object goes out of
// scope.
class ComScope {
 public:
  ComScope() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComScope() { CoUninitialize(); }
};

TEST(ArchiveInstallTest, ASingleTopFolderBecomesTheProductFolderAndIsRegistered) {
  ArchiveRun run(L"Tavo Archive Single");
  // The single top folder "Product-1.0/" is dropped: its content lands directly in
  // installRoot\<id>, and InstallLocation names that folder.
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
  // The first run installs MZ-OLD. The second archive's payload then has one byte flipped, so
  // unpacking it fails.
  ASSERT_TRUE(WriteZip(run.Zip(), {{"P/Product.exe", "MZ-OLD"}}));
  ASSERT_EQ(0u, run.Install().exitCode) << Utf8(run.Log());
  const std::wstring folder = run.installRoot + L"\\Tavo Archive Damaged";
  ASSERT_TRUE(WriteZip(run.Zip(), {{"P/Product.exe", "MZ-NEW-PAYLOAD-TO-DAMAGE", false}}));
  ASSERT_TRUE(FlipByteOf(run.Zip(), "MZ-NEW-PAYLOAD-TO-DAMAGE"));
  RunResult r = run.Install();
  EXPECT_EQ(kFailed, r.exitCode) << Utf8(run.Log());
  EXPECT_NE(std::wstring::npos, run.Log().find(L"minizip unzip Failed")) << Utf8(run.Log());
  EXPECT_EQ("MZ-OLD", ReadFileBytes(folder + L"\\Product.exe"));
  // Listing the whole install root, not only the product folder, catches any unpacking folder left
  // beside it.
  EXPECT_EQ((List{L"Tavo Archive Damaged\\", L"Tavo Archive Damaged\\Product.exe"}), TreeOf(run.installRoot))
      << "no unpacking folder is left behind";
}

TEST(ArchiveInstallTest, EntriesAndFoldersThatLeaveTheInstallFolderWriteNothingThere) {
  {
    ArchiveRun run(L"Tavo Archive Slip");
    // From installRoot\<id>, "../../escaped.txt" would climb to the scratch folder; both places it
    // could land are checked. An empty Location means no uninstall entry was written.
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


// Where the content lands, by the kind of product and the manifest's install folder.
struct PlaceCase {
  const char* label;
  std::wstring keys;
  std::vector<ZipItem> items;
  // For example CSIDL_PROGRAM_FILES_COMMONX86; the product folder is then <that folder>\Tavo\<id>.
  int base;  // CSIDL of the base folder, or 0 for the run's install folder
  List tree;
};

// A product that shares its uninstall entry (subaction) keeps the archive's top folder,
// Product-1.0. The %common% and %tavocommon% cases drop it, as a single top folder usually is
// dropped.
TEST(ArchiveInstallTest, TheProductFolderFollowsTheKindOfProductAndItsBase) {
  const std::vector<PlaceCase> cases = {
      {"a product that shares its uninstall entry keeps the archive's folder", L"subaction=yes\n",
       {{"Product-1.0/Product.exe", "MZ"}}, 0, {L"Product-1.0\\", L"Product-1.0\\Product.exe"}},
      {"%common% puts it below the common files' Tavo folder", L"installfolder=%common%\n",
       {{"Product-1.0/Product.exe", "MZ"}}, CSIDL_PROGRAM_FILES_COMMONX86, {L"Product.exe"}},
      {"%tavocommon% puts it below the program files' Tavo folder", L"installfolder=%tavocommon%\n",
       {{"Product-1.0/Product.exe", "MZ"}, {"Product-1.0/lib/x.dll", "x"}}, CSIDL_PROGRAM_FILES,
       {L"Product.exe", L"lib\\", L"lib\\x.dll"}},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.label);
    ArchiveRun run(L"Tavo Place " + Token());
    ASSERT_TRUE(WriteZip(run.Zip(), c.items));
    RunResult r = run.Install(c.keys);
    EXPECT_EQ(0u, r.exitCode) << Utf8(run.Log());
    const std::wstring base = c.base ? ShellFolder(c.base) + L"\\Tavo" : run.installRoot;
    const std::wstring folder = base + L"\\" + run.id;
    EXPECT_EQ(c.tree, TreeOf(folder)) << Utf8(run.Log());
    // Compared lower-cased, because the shell's folder path and the registered location may differ
    // only in letter case.
    EXPECT_EQ(Lower(folder), Lower(run.Location()));
    // Folders under system locations lie outside the scratch folder, so nothing else would remove
    // them.
    if (c.base) DeleteFolderTree(folder);
  }
}

// The main file's version decides whether a reinstallation unpacks anything.
TEST(ArchiveInstallTest, AnInstalledCopyAsNewOrNewerIsKept) {
  struct Case {
    int installed, offered;
    bool skipped;
  };
  // Installed 1 and offered 1, or installed 2 and offered 1: the copy is kept. Installed 1 and
  // offered 2: the new archive is unpacked.
  for (const Case& c : {Case{1, 1, true}, Case{2, 1, true}, Case{1, 2, false}}) {
    SCOPED_TRACE(testing::Message() << "installed " << c.installed << ", offered " << c.offered);
    ArchiveRun run(L"Tavo Version " + Token());
    ASSERT_TRUE(WriteZip(run.Zip(), {{"P/Product.exe", AppBytes(c.installed)}, {"P/which.txt", "first"}}));
    ASSERT_EQ(0u, run.Install(L"checkversion=yes\n").exitCode) << Utf8(run.Log());
    ASSERT_TRUE(WriteZip(run.Zip(), {{"P/Product.exe", AppBytes(c.offered)}, {"P/which.txt", "second"}}));
    RunResult r = run.Install(L"checkversion=yes\n");
    EXPECT_EQ(0u, r.exitCode) << Utf8(run.Log());
    const std::wstring log = run.Log();
    EXPECT_EQ(c.skipped, Has(log, L"Current version " + std::to_wstring(c.installed) + L".0.0.0, new version " +
                                      std::to_wstring(c.offered) + L".0.0.0"))
        << Utf8(log);
    EXPECT_EQ(c.skipped ? "first" : "second", ReadFileBytes(run.installRoot + L"\\" + run.id + L"\\which.txt"));
  }
}

// An earlier location is reused when it is a writable folder of its own; a folder the system
// shares is never taken for one, so nothing is written into it or removed from it.
TEST(ArchiveInstallTest, AnEarlierLocationIsReusedUnlessItIsASharedSystemFolder) {
  ComScope com;
  // The parent of the current user's profile, such as C:\Users for C:\Users\me.
  const std::wstring profiles = ShellFolder(CSIDL_PROFILE).substr(0, ShellFolder(CSIDL_PROFILE).rfind(L'\\'));
  struct Case {
    const char* label;
    std::function<std::wstring(const std::wstring& scratch, const std::wstring& token)> earlier;
    bool reused;
  };
  const std::vector<Case> cases = {
      {"a writable folder of the product", [](const std::wstring& scratch, const std::wstring&) {
         CreateFolders(scratch + L"\\Earlier\\Place");
         return scratch + L"\\Earlier\\Place";
       }, true},
      {"a user's profile root", [&](const std::wstring&, const std::wstring& token) {
         CreateFolders(profiles + L"\\" + token);
         WriteFileBytes(profiles + L"\\" + token + L"\\keep.txt", "keep");
         return profiles + L"\\" + token;
       }, false},
      {"the program files folder", [](const std::wstring&, const std::wstring&) { return ShellFolder(CSIDL_PROGRAM_FILES); },
       false},
      {"the Windows folder, named the long way", [](const std::wstring&, const std::wstring&) {
         // Names the Windows folder by way of system32 and "..", so that a plain text comparison
         // with the Windows folder would not match.
         return ShellFolder(CSIDL_WINDOWS) + L"\\system32\\..";
       }, false},
      {"the drive's root", [](const std::wstring&, const std::wstring&) { return std::wstring(L"C:\\"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::wstring token = Token();
    ArchiveRun run(L"Tavo Earlier " + token);
    // Several top-level entries: they land in the location as they are.
    ASSERT_TRUE(WriteZip(run.Zip(), {{Utf8(token) + "-bin/Product.exe", "MZ"}, {Utf8(token) + "-readme.txt", "r"}}));
    const std::wstring earlier = c.earlier(run.dir.path(), token);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kUninstallKey + run.id).c_str(), 0, nullptr, 0,
                                             KEY_SET_VALUE, nullptr, &key, nullptr));
    // Recorded as an earlier installation would have left it; the size is in bytes and includes
    // the terminator.
    RegSetValueExW(key, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(earlier.c_str()),
                   static_cast<DWORD>((earlier.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    const std::set<std::wstring> before = DriveListing();
    RunResult r = run.Install();
    const DriveChange change = ChangeBetween(before, DriveListing(), token);
    EXPECT_EQ(0u, r.exitCode) << Utf8(run.Log());
    // A reused earlier location receives the content directly; otherwise the content goes to the
    // usual product folder.
    const std::wstring place = c.reused ? earlier : run.installRoot + L"\\" + run.id;
    List expected = {Lower(place + L"\\" + token + L"-bin"), Lower(place + L"\\" + token + L"-bin\\Product.exe"),
                     Lower(place + L"\\" + token + L"-readme.txt")};
    // The usual product folder is new, so it appears among the added paths too; a reused location
    // existed before the run.
    if (!c.reused) expected.push_back(Lower(place));
    List added = change.added;
    // Drops what the run adds inside the scratch folder but outside the product's place, such as
    // the downloaded archive and the log.
    added.erase(std::remove_if(added.begin(), added.end(),
                               [&](const std::wstring& p) { return Has(p, Lower(run.dir.path())) && !Has(p, Lower(place)); }),
                added.end());
    std::vector<std::wstring> sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    // added is already sorted, having been collected from a std::set.
    EXPECT_EQ(sortedExpected, added) << Utf8(run.Log());
    EXPECT_EQ(List{}, change.removed);
    if (!c.reused) {
      EXPECT_TRUE(Has(run.Log(), L"earlier install location refused")) << Utf8(run.Log());
    }
    // Only the profile case's folder carries the token. Its keep.txt must still be there, and the
    // folder is then removed because it lies outside the scratch folder.
    if (Has(earlier, token)) {
      EXPECT_EQ("keep", ReadFileBytes(earlier + L"\\keep.txt"));
      DeleteFolderTree(earlier);
    }
  }
}

TEST(ArchiveInstallTest, ALockedOldFolderLeavesTheNewCopyInASubFolderWithARandomSuffix) {
  ArchiveRun run(L"Tavo Locked " + Token());
  ASSERT_TRUE(WriteZip(run.Zip(), {{"P/Product.exe", "MZ-OLD"}}));
  ASSERT_EQ(0u, run.Install().exitCode) << Utf8(run.Log());
  const std::wstring folder = run.installRoot + L"\\" + run.id;
  // Held open without delete sharing, as a running program holds its file.
  HANDLE held = CreateFileW((folder + L"\\Product.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  ASSERT_TRUE(WriteZip(run.Zip(), {{"P/Product.exe", "MZ-NEW"}}));
  RunResult r = run.Install();
  CloseHandle(held);
  EXPECT_EQ(0u, r.exitCode) << Utf8(run.Log());
  const List tree = TreeOf(folder);
  ASSERT_EQ(3u, tree.size()) << Utf8(run.Log());
  EXPECT_EQ(L"Product.exe", tree[0]);
  const std::wstring sub = tree[1];  // "<name>_<8 characters>\"
  // The folder name is the id, an underscore and eight characters, plus the trailing backslash
  // TreeOf gives folders: id.size() + 10.
  EXPECT_EQ(run.id.size() + 10, sub.size()) << Utf8(sub);
  EXPECT_EQ(run.id + L"_", sub.substr(0, run.id.size() + 1));
  EXPECT_EQ(sub + L"Product.exe", tree[2]);
  EXPECT_EQ("MZ-OLD", ReadFileBytes(folder + L"\\Product.exe"));
  EXPECT_EQ("MZ-NEW", ReadFileBytes(folder + L"\\" + sub + L"Product.exe"));
  // The product's folder stays the unpack folder; the archive's top folder takes the new name.
  EXPECT_TRUE(Has(run.Log(), L"new install folder: " + folder)) << Utf8(run.Log());
  // The logged folder is the product folder itself, with no sub-folder below it.
  EXPECT_FALSE(Has(run.Log(), L"new install folder: " + folder + L"\\")) << Utf8(run.Log());
}

// The 7-Zip library unpacks what the zip reader cannot; the single top folder still takes the
// product folder's name, where the uninstall entry points, and the previous copy is gone.
TEST(ArchiveInstallTest, WhatOnlyTheSecondReaderUnpacksLandsInTheSameProductFolder) {
  ArchiveRun run(L"Tavo Seven " + Token());
  ASSERT_TRUE(WriteZip(run.Zip(), {{"P/Product.exe", "MZ-OLD"}, {"P/old-only.txt", "old"}}));
  ASSERT_EQ(0u, run.Install().exitCode) << Utf8(run.Log());
  // Replaces the zip with one the zip reader cannot unpack, which makes the installer retry with
  // 7-Zip.
  ASSERT_TRUE(WriteBzip2Zip(run.Zip(), "Q/Product.exe"));
  RunResult r = run.Install();
  EXPECT_EQ(0u, r.exitCode) << Utf8(run.Log());
  EXPECT_TRUE(Has(run.Log(), L"retry 7zip")) << Utf8(run.Log());
  const std::wstring folder = run.installRoot + L"\\" + run.id;
  // old-only.txt is gone: the new content replaced the previous copy instead of being merged with
  // it.
  EXPECT_EQ((List{run.id + L"\\", run.id + L"\\Product.exe"}), TreeOf(run.installRoot)) << Utf8(run.Log());
  EXPECT_EQ("MZ-SEVEN", ReadFileBytes(folder + L"\\Product.exe"));
  EXPECT_EQ(folder, run.Location());
}

// The installer's own package: its fixed folder, and no uninstall entry.
TEST(ArchiveInstallTest, TheSelfPackageLandsInTheInstallerFolderAndIsNotRegistered) {
  const std::wstring installerFolder = ShellFolder(CSIDL_PROGRAM_FILES) + L"\\Tavo\\TavoInstaller";
  const std::wstring aside = installerFolder + L"-aside-" + Token();
  // An existing installer folder is moved aside for the test and moved back at the end; hadFolder
  // is true only if that move succeeded.
  const bool hadFolder = MoveFileExW(installerFolder.c_str(), aside.c_str(), 0) != FALSE;
  {
    ArchiveRun run(L"TavoInstaller");
    ASSERT_TRUE(WriteZip(run.Zip(), {{"TavoInstaller/", ""}, {"TavoInstaller/marker.txt", "self"}}));
    // installfolder=Elsewhere is ignored for this package; nothing appears under the install root.
    RunResult r = run.Install(L"installfolder=Elsewhere\n");
    EXPECT_EQ(0u, r.exitCode) << Utf8(run.Log());
    EXPECT_EQ("self", ReadFileBytes(installerFolder + L"\\marker.txt")) << Utf8(run.Log());
    EXPECT_FALSE(FileExistsW(run.installRoot + L"\\Elsewhere"));
    HKEY key = nullptr;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kUninstallKey + run.id).c_str(), 0, KEY_READ, &key));
  }
  DeleteFolderTree(installerFolder);
  if (hadFolder) MoveFileExW(aside.c_str(), installerFolder.c_str(), 0);
}

// A configuration script that fails is reported with the installation, which still counts as
// done; one that writes to its error output runs once more with the system folder on PATH.
TEST(ArchiveInstallTest, AFailingConfigurationScriptIsReportedAndRetriedWithTheSystemFolderOnPath) {
  ArchiveRun run(L"Tavo Script " + Token());
  // The script appends its first two arguments to runs.txt beside itself, writes "broken" to its
  // error output and exits with 3.
  ASSERT_TRUE(WriteZip(run.Zip(), {{"P/Product.exe", "MZ"},
                                   {"P/tavopack.bat", "@echo %1 %2 >> \"%~dp0runs.txt\"\r\n@echo broken 1>&2\r\n@exit /b 3\r\n"}}));
  RunResult r = run.Install();
  EXPECT_EQ(0u, r.exitCode) << Utf8(run.Log());
  const std::wstring log = run.Log();
  EXPECT_TRUE(Has(log, L"ret: 3, error: broken")) << Utf8(log);
  EXPECT_TRUE(Has(log, L"after system32 path add, run tavopack error")) << Utf8(log);
  EXPECT_TRUE(Has(log, L"complete but running bat error")) << Utf8(log);
  const std::string runs = ReadFileBytes(run.installRoot + L"\\" + run.id + L"\\runs.txt");
  // Two lines in runs.txt mean the script ran twice. The first line starts with the two arguments
  // it was given.
  EXPECT_EQ(2, std::count(runs.begin(), runs.end(), '\n')) << runs;
  EXPECT_EQ(0u, runs.find("install ext")) << runs;
}

// Links of several records in one run, read back through the shell.
TEST(ArchiveInstallTest, ShortcutsFollowTheRecordsAndTheCommandLine) {
  ComScope com;
  const std::wstring token = Token();
  ArchiveRun run(L"Tavo Links " + token);
  const std::wstring desktop = ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
  const std::wstring menu = ShellFolder(CSIDL_COMMON_PROGRAMS) + L"\\Tavo " + token;
  // Writes an archive into the scratch folder and returns its path for the section's url.
  auto zip = [&](const wchar_t* name, const std::vector<ZipItem>& items) {
    EXPECT_TRUE(WriteZip(run.dir / name, items));
    return run.dir / name;
  };
  // Builds one section whose filename is the archive's leaf name and whose uninstall id and
  // display name are the given name.
  auto item = [&](const std::wstring& section, const std::wstring& archive, const std::wstring& name,
                  const std::wstring& keys) {
    return L"[" + section + L"]\nfilename=" + SplitLeaf(archive) + L"\nurl=" + archive + L"\nuninstallid=" + name +
           L"\ndisplayname=" + name + L"\nmainfile=Product.exe\n" + keys;
  };
  const std::wstring ordered = L"Order " + token, none = L"None " + token, fallback = L"Default " + token,
                     web = L"Web " + token;
  const std::wstring items =
      item(L"action_order", zip(L"order.zip", {{"P/Product.exe", "MZ"}}), ordered,
           L"shortcut=yes, no\nshortcutnameandpath=B " + token + L",Product.exe\nshortcutnameandpath1=A " + token +
               L",Product.exe\nshortcutnameandpath2=Missing " + token + L",NotThere.exe\n" +
               L"shortcutnameandpath3=Tavo Hub,Product.exe\n" +
               L"startmenu=yes\nstartmenufolder=Tavo " + token + L"\nappusermid=Tavo.Test." + token +
               L"\nactivatorid={6B29FC40-CA47-1067-B31D-00DD010662DA}\n") +
      item(L"action_none", zip(L"none.zip", {{"P/Product.exe", "MZ"}}), none,
           L"shortcut=yes\nnoshortcut=yes\nstartmenu=yes\n") +
      item(L"action_default", zip(L"default.zip", {{"P/Product.exe", "MZ"}}), fallback, L"shortcut=yes\n") +
      item(L"action_web", zip(L"web.zip", {{"one/Product.exe", "MZ"}, {"two/icon.ico", "ico"}}), web,
           L"urlshortcutnameandpath=" + web + L",http://127.0.0.1/tavo,icon.ico\nurlshortcutnameandpath1=Lonely " + token +
               L"\n");
  // An earlier link of the same name points elsewhere; the installation replaces it.
  ASSERT_TRUE(WriteLink(desktop + L"\\" + fallback + L".lnk", L"C:\\windows\\notepad.exe"));

  // No switches, so desktop links may be made this time.
  RunResult r = run.InstallManifest(items, {});
  EXPECT_EQ(0u, r.exitCode) << Utf8(run.Log());
  const std::wstring log = run.Log();
  const std::wstring orderFolder = run.installRoot + L"\\" + ordered;
  const LinkFacts a = ReadLink(desktop + L"\\A " + token + L".lnk");
  EXPECT_TRUE(a.read) << "the first name in order has the first switch, yes\n" << Utf8(log);
  EXPECT_EQ(Lower(orderFolder + L"\\Product.exe"), Lower(a.target));
  EXPECT_EQ(Lower(orderFolder), Lower(a.workingFolder));
  EXPECT_EQ(L"", a.arguments);
  // B gets the second switch, no, so it has no desktop link, but it still has a Start-menu link.
  EXPECT_FALSE(FileExistsW(desktop + L"\\B " + token + L".lnk")) << "the second has no";
  EXPECT_FALSE(FileExistsW(desktop + L"\\Missing " + token + L".lnk")) << "no target, no link";
  EXPECT_FALSE(FileExistsW(menu + L"\\Missing " + token + L".lnk"));
  for (const wchar_t* name : {L"A ", L"B "}) {
    const LinkFacts m = ReadLink(menu + L"\\" + name + token + L".lnk");
    EXPECT_TRUE(m.read) << Utf8(name);
    EXPECT_EQ(Lower(orderFolder + L"\\Product.exe"), Lower(m.target));
  }
  // A catalogue name has its description; the link at the fourth place has no switch, so a desktop
  // link too.
  const LinkFacts hub = ReadLink(menu + L"\\Tavo Hub.lnk");
  EXPECT_EQ(0u, hub.description.find(L"Click here to open Tavo Hub")) << Utf8(hub.description);
  EXPECT_EQ(L"", a.description);
  EXPECT_TRUE(FileExistsW(desktop + L"\\Tavo Hub.lnk"));
  // Tavo Hub carries no token, so it is removed here to keep the second run's desktop check from
  // seeing this run's link.
  DeleteFileW((desktop + L"\\Tavo Hub.lnk").c_str());
  // Wine keeps no AppUserModelID on links: the installer's own account of it is what is left.
  EXPECT_TRUE(Has(log, L"Set AppUserModelID of StartMenu successfully!")) << Utf8(log);
  EXPECT_EQ(List{}, ListFiles(ShellFolder(CSIDL_COMMON_PROGRAMS), (L"*" + none + L"*").c_str()));
  // noshortcut wins over shortcut and startmenu: no link of any kind is made for this product.
  EXPECT_EQ(List{}, ListFiles(desktop, L"None " + token + L"*")) << "noshortcut: not even the default link";
  const LinkFacts d = ReadLink(desktop + L"\\" + fallback + L".lnk");
  // The earlier link to notepad now points at the product's main file.
  EXPECT_EQ(Lower(run.installRoot + L"\\" + fallback + L"\\Product.exe"), Lower(d.target)) << "replaced";
  const std::wstring url = desktop + L"\\" + web + L".url";
  EXPECT_EQ(L"http://127.0.0.1/tavo", UrlValue(url, L"URL"));
  // The web archive has two top-level entries, so they stay as they are; the bare name icon.ico is
  // found at two\icon.ico in the product folder.
  EXPECT_EQ(Lower(run.installRoot + L"\\" + web + L"\\two\\icon.ico"), Lower(UrlValue(url, L"IconFile")));
  // An entry with only a name and no address makes no internet shortcut.
  EXPECT_FALSE(FileExistsW(desktop + L"\\Lonely " + token + L".url"));

  // Again with /nodesktopshortcut: the Start-menu links are made, no desktop link.
  for (const std::wstring& leaf : ListFiles(desktop, L"*" + token + L"*")) DeleteFileW((desktop + L"\\" + leaf).c_str());
  DeleteFolderTree(menu);
  r = run.InstallManifest(items, {L"/nodesktopshortcut"});
  EXPECT_EQ(0u, r.exitCode) << Utf8(run.Log());
  // The internet shortcut is still placed on the desktop; /nodesktopshortcut leaves it alone.
  EXPECT_EQ(List{L"Web " + token + L".url"}, ListFiles(desktop, L"*" + token + L"*"));
  EXPECT_EQ((List{L"A " + token + L".lnk", L"B " + token + L".lnk", L"Tavo Hub.lnk"}), ListFiles(menu, L"*.lnk"));
  EXPECT_FALSE(FileExistsW(desktop + L"\\Tavo Hub.lnk"));
  for (const std::wstring& leaf : ListFiles(desktop, L"*" + token + L"*")) DeleteFileW((desktop + L"\\" + leaf).c_str());
  DeleteFolderTree(menu);
  // The destructor removes only run.id's entry, so the four products' own entries are deleted
  // here.
  for (const std::wstring& id : {ordered, none, fallback, web}) RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kUninstallKey + id).c_str());
}

// Names that would lead outside the install folder, its links' folders or the drive: nothing is
// written, pointed at or deleted there. Every name carries the case's token, so the drive's
// listing before and after shows anything that escaped.
TEST(ArchiveInstallTest, NothingLeadsOutsideTheInstallFolder) {
  ComScope com;
  struct Case {
    const char* label;
    std::function<std::vector<ZipItem>(const std::string& token)> items;
    std::function<std::wstring(const std::wstring& token)> keys;
    bool archiveFails;
    const wchar_t* logged;
    // When set, it replaces the scratch install root; an empty value keeps the scratch one.
    std::wstring installRoot = {};  // instead of the scratch folder's
  };
  const std::wstring programFiles = ShellFolder(CSIDL_PROGRAM_FILES);
  const std::vector<Case> cases = {
      {"an entry that climbs out", [](const std::string& t) {
         return std::vector<ZipItem>{{"P/Product.exe", "MZ"}, {"../../../../" + t + ".txt", "x"}};
       }, [](const std::wstring&) { return std::wstring(); }, true, L"unsafe archive entry refused"},
      {"an entry with a drive", [](const std::string& t) {
         return std::vector<ZipItem>{{"P/Product.exe", "MZ"}, {"C:/" + t + ".txt", "x"}};
       }, [](const std::wstring&) { return std::wstring(); }, true, L"unsafe archive entry refused"},
      {"an absolute entry", [](const std::string& t) {
         return std::vector<ZipItem>{{"/" + t + "/Product.exe", "MZ"}};
       }, [](const std::wstring&) { return std::wstring(); }, true, L"unsafe archive entry refused"},
      {"an install folder that climbs out", [](const std::string&) {
         return std::vector<ZipItem>{{"P/Product.exe", "MZ"}};
       }, [](const std::wstring& t) { return L"installfolder=..\\..\\..\\" + t + L"\n"; }, true, L"install folder refused"},
      {"an install folder with a drive", [](const std::string&) {
         return std::vector<ZipItem>{{"P/Product.exe", "MZ"}};
       }, [](const std::wstring& t) { return L"installfolder=C:\\" + t + L"\n"; }, true, L"install folder refused"},
      {"an absolute install folder", [](const std::string&) {
         return std::vector<ZipItem>{{"P/Product.exe", "MZ"}};
       }, [](const std::wstring& t) { return L"installfolder=\\" + t + L"\n"; }, true, L"install folder refused"},
      {"a shortcut target that climbs out", [](const std::string&) {
         return std::vector<ZipItem>{{"P/Product.exe", "MZ"}};
       }, [](const std::wstring& t) {
         return L"shortcut=yes\nshortcutnameandpath=" + t + L",..\\..\\..\\..\\windows\\notepad.exe\n";
       }, false, L"Shortcut target refused"},
      {"an absolute shortcut target", [](const std::string&) {
         return std::vector<ZipItem>{{"P/Product.exe", "MZ"}};
       }, [](const std::wstring& t) { return L"shortcut=yes\nshortcutnameandpath=" + t + L",C:\\windows\\notepad.exe\n"; },
       false, L"Shortcut target refused"},
      {"a shortcut name that climbs out", [](const std::string&) {
         return std::vector<ZipItem>{{"P/Product.exe", "MZ"}};
       }, [](const std::wstring& t) { return L"shortcut=yes\nshortcutnameandpath=..\\..\\" + t + L",Product.exe\n"; },
       false, L"Shortcut name refused"},
      {"a Start-menu folder that climbs out", [](const std::string&) {
         return std::vector<ZipItem>{{"P/Product.exe", "MZ"}};
       }, [](const std::wstring& t) {
         return L"startmenu=yes\nstartmenufolder=..\\..\\" + t + L"\nshortcutnameandpath=" + t + L",Product.exe\n";
       }, false, L"Start menu folder refused"},
      {"a product folder that is the program files folder itself", [](const std::string&) {
         return std::vector<ZipItem>{{"P/Product.exe", "MZ"}};
       }, [&](const std::wstring&) { return L"installfolder=" + SplitLeaf(programFiles) + L"\n"; }, true,
       L"install folder refused, a folder shared by the system", programFiles.substr(0, 3)},
  };
  const std::wstring desktop = ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::wstring token = Token();
    ArchiveRun run(L"Tavo Safety " + token);
    if (!c.installRoot.empty()) run.installRoot = c.installRoot;
    ASSERT_TRUE(WriteZip(run.Zip(), c.items(Utf8(token))));
    const std::set<std::wstring> before = DriveListing();
    // No switches, so a refused shortcut would otherwise have landed on the desktop.
    RunResult r = run.Install(c.keys(token), {});
    const DriveChange change = ChangeBetween(before, DriveListing(), token);
    const std::wstring log = run.Log();
    // A refused archive entry or install folder fails the run. A refused link, name or menu folder
    // only drops that item, and the run succeeds.
    EXPECT_EQ(c.archiveFails ? 0xFFFFFFFFu : 0u, r.exitCode) << Utf8(log);
    EXPECT_TRUE(Has(log, c.logged)) << Utf8(log);
    // What may appear: the scratch folder's own files (the product's folder is named after the
    // token) and nothing else.
    for (const std::wstring& path : change.added)
      EXPECT_TRUE(Has(path, Lower(run.dir.path()) + L"\\")) << Utf8(path);
    EXPECT_EQ(List{}, change.removed);
    // Removes any desktop link the case made, so later cases and tests start from a clean desktop.
    for (const std::wstring& leaf : ListFiles(desktop, L"*" + token + L"*")) DeleteFileW((desktop + L"\\" + leaf).c_str());
  }
}

// An icon that would lead outside is dropped; the internet shortcut is made without it.
TEST(ArchiveInstallTest, AnInternetShortcutIconOutsideTheProductIsDropped) {
  const std::wstring token = Token();
  ArchiveRun run(L"Tavo Icon " + token);
  ASSERT_TRUE(WriteZip(run.Zip(), {{"P/Product.exe", "MZ"}}));
  // The icon is placed in the scratch folder, which the relative path in the manifest reaches by
  // climbing out of the product folder.
  WriteFileBytes(run.dir / (token + L".ico"), "ico");
  RunResult r = run.Install(L"urlshortcutnameandpath=" + token + L",http://127.0.0.1/x,..\\..\\..\\" + token + L".ico\n", {});
  EXPECT_EQ(0u, r.exitCode) << Utf8(run.Log());
  const std::wstring url = ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\" + token + L".url";
  EXPECT_EQ(L"http://127.0.0.1/x", UrlValue(url, L"URL"));
  // The shortcut is written with its address but without an IconFile value.
  EXPECT_EQ(L"", UrlValue(url, L"IconFile"));
  EXPECT_TRUE(Has(run.Log(), L"Shortcut icon refused")) << Utf8(run.Log());
  DeleteFileW(url.c_str());
}

}  // namespace
