// Whole installations and removals by the real installer: a manifest with a runtime, an MSI
// package, a setup program and zip products; the uninstall of one product and of the last one;
// the registered uninstall command as an administrator's script runs it; uninstall entries that
// name places no uninstaller may delete; and what the machine looks like afterwards.
//
// These tests change what the whole prefix shares (the installer's bookkeeping keys, its
// permanent copy under the program files folder, the all-users desktop and Start menu), so they
// run alone, and they set the bookkeeping aside while they run.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "DriverTestSupport.h"
#include "engine/EngineTestHelpers.h"

using namespace driver_test;
using namespace testing_support;
using engine_test::TreeOf;
using engine_test::WriteZip;

namespace {

constexpr DWORD kFailed = 0xFFFFFFFF;
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kBookkeepingKeys[2][64] = {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\tavopack\\0",
                                         L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\tavopack\\1"};
const wchar_t kMsiProductCode[] = L"{6F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8}";

std::wstring ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

std::wstring InstallerFolder() { return ShellFolder(CSIDL_PROGRAM_FILES) + L"\\Tavo\\TavoInstaller"; }

std::wstring RegText(HKEY root, const std::wstring& key, const std::wstring& name) {
  wchar_t value[1024] = {};
  DWORD size = sizeof(value);
  if (RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return {};
  return value;
}

bool KeyExists(HKEY root, const std::wstring& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// The values of a key as name -> string data.
std::vector<std::pair<std::wstring, std::wstring>> Values(const std::wstring& key) {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[1024];
    BYTE data[4096];
    DWORD nameLength = 1024, dataSize = sizeof(data) - 2, type = 0;
    if (RegEnumValueW(handle, i, name, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    data[dataSize] = data[dataSize + 1] = 0;
    out.emplace_back(name, type == REG_SZ ? std::wstring(reinterpret_cast<wchar_t*>(data)) : std::wstring());
  }
  RegCloseKey(handle);
  return out;
}

void SetValues(const std::wstring& key, const std::vector<std::pair<std::wstring, std::wstring>>& values) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS)
    return;
  for (const auto& [name, data] : values)
    RegSetValueExW(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
}

void WriteEntry(const std::wstring& id, const std::wstring& location) {
  SetValues(kUninstallKey + id, {{L"InstallLocation", location}});
}

// Sets the bookkeeping of earlier tests aside (the last-product rule reads it) and puts it back.
struct BookkeepingAside {
  std::vector<std::pair<std::wstring, std::wstring>> saved[2];
  bool existed[2] = {};
  BookkeepingAside() {
    for (int i = 0; i < 2; ++i) {
      existed[i] = KeyExists(HKEY_LOCAL_MACHINE, kBookkeepingKeys[i]);
      saved[i] = Values(kBookkeepingKeys[i]);
      Empty(kBookkeepingKeys[i]);
    }
  }
  ~BookkeepingAside() {
    for (int i = 0; i < 2; ++i) {
      Empty(kBookkeepingKeys[i]);
      if (existed[i]) SetValues(kBookkeepingKeys[i], saved[i]);
    }
  }
  // The keys themselves stay as they are: the installer keeps them, empty, once it made them.
  static void Empty(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
  }
};

// An installer copy with a local manifest; every run gets the scratch folder as %TEMP%.
struct Installation {
  BookkeepingAside aside;
  ScratchDir dir;
  std::wstring exe;
  std::wstring root;  // the chosen install folder
  Installation() {
    CreateFolders(dir / L"TavoInstaller");
    exe = dir / L"TavoInstaller.exe";
    CopyFileW(InstallerExePath().c_str(), exe.c_str(), FALSE);
    root = dir / L"Programs\\Tavo";
  }
  RunResult Run(const std::vector<std::wstring>& args, const std::wstring& program = L"") {
    RunOptions options;
    options.exe = program.empty() ? exe : program;
    options.tempDir = dir.path();
    options.workingDir = dir.path();
    return RunProgram(args, options);
  }
  RunResult Install(const std::wstring& manifest, std::vector<std::wstring> extra = {}) {
    WriteFileBytes(dir / L"TavoInstaller\\Offline.ini", Utf8(L"[setup]\nproductionname=Tavo Studio\n" + manifest));
    std::vector<std::wstring> args = {L"/silent", L"/installpath", root};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
  RunResult Uninstall(const std::wstring& id) { return Run({L"/uninstall", id, L"/silent"}); }
  // Starts a silent installation of the manifest without waiting for it.
  std::unique_ptr<RunningProgram> StartInstall(const std::wstring& manifest) {
    WriteFileBytes(dir / L"TavoInstaller\\Offline.ini", Utf8(L"[setup]\nproductionname=Tavo Studio\n" + manifest));
    RunOptions options;
    options.exe = exe;
    options.tempDir = dir.path();
    options.workingDir = dir.path();
    return std::make_unique<RunningProgram>(std::vector<std::wstring>{L"/silent", L"/installpath", root}, options);
  }
  std::wstring Log() { return ReadInstallerLog(dir.path()); }
  // A zip product with one top folder holding its main file and a data file.
  std::wstring Zip(const std::wstring& name, std::vector<engine_test::ZipItem> extra = {}) {
    std::wstring path = dir / (name + L".zip");
    std::vector<engine_test::ZipItem> items = {{"Product/", ""}, {"Product/Product.exe", "MZ"},
                                               {"Product/data/a.txt", "a"}};
    items.insert(items.end(), extra.begin(), extra.end());
    EXPECT_TRUE(WriteZip(path, items));
    return path;
  }
  static std::wstring ZipItemSection(const std::wstring& id, const std::wstring& zip, const std::wstring& extraKeys = L"") {
    return L"[action_" + std::to_wstring(std::hash<std::wstring>()(id) % 100000) + L"]\nfilename=" +
           zip.substr(zip.find_last_of(L'\\') + 1) + L"\nurl=" + zip + L"\nuninstallid=" + id + L"\ndisplayname=" + id +
           L"\nmainfile=Product.exe\nnoshortcut=yes\n" + extraKeys;
  }
};

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(UninstallTest, OneProductGoesAloneAndTheLastTakesTheInstallerFolderAndEmptyTavoParents) {
  Installation run;
  const std::wstring a = run.Zip(L"A"), b = run.Zip(L"B");
  RunResult installed = run.Install(Installation::ZipItemSection(L"Tavo Uninstall A", a) +
                                    Installation::ZipItemSection(L"Tavo Uninstall B", b));
  ASSERT_EQ(0u, installed.exitCode) << Utf8(run.Log());
  const std::wstring folderA = run.root + L"\\Tavo Uninstall A", folderB = run.root + L"\\Tavo Uninstall B";
  ASSERT_TRUE(Exists(folderA + L"\\Product.exe"));
  ASSERT_TRUE(Exists(InstallerFolder() + L"\\TavoInstaller.exe")) << "the permanent uninstaller";

  RunResult first = run.Uninstall(L"Tavo Uninstall A");
  std::wstring log = run.Log();
  EXPECT_EQ(0u, first.exitCode) << Utf8(log);
  EXPECT_FALSE(Exists(folderA)) << Utf8(log);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey + std::wstring(L"Tavo Uninstall A")));
  EXPECT_TRUE(Exists(folderB + L"\\Product.exe")) << "only the product named";
  EXPECT_TRUE(Exists(InstallerFolder() + L"\\TavoInstaller.exe")) << "another product still needs the uninstaller";
  EXPECT_TRUE(Exists(run.root)) << "the Tavo folder still holds B";
  EXPECT_EQ(1u, Values(kBookkeepingKeys[0]).size());

  RunResult last = run.Uninstall(L"Tavo Uninstall B");
  log = run.Log();
  EXPECT_EQ(0u, last.exitCode) << Utf8(log);
  EXPECT_FALSE(Exists(folderB));
  EXPECT_FALSE(Exists(InstallerFolder())) << Utf8(log);
  EXPECT_FALSE(Exists(run.root)) << "an emptied parent named Tavo goes";
  // (The parents above it go too while they are empty: the scratch path itself holds "tavo".)
  EXPECT_TRUE(Exists(run.exe)) << "a folder that is not empty stays";
  EXPECT_TRUE(Values(kBookkeepingKeys[0]).empty());
  EXPECT_NE(std::wstring::npos, log.find(L"] Debug UninstallThreadProc Leave"));
}

// An administrator's script runs the registered QuietUninstallString and reads its exit code:
// the first process waits for its temporary copy and passes its code on.
TEST(UninstallTest, TheRegisteredUninstallCommandReportsFailureAndSuccessAsTheCallerSeesThem) {
  Installation run;
  const wchar_t sessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  const bool pendingBefore = RegGetValueW(HKEY_LOCAL_MACHINE, sessionManager, L"PendingFileRenameOperations",
                                          RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  const std::wstring zip = run.Zip(L"Q");
  ASSERT_EQ(0u, run.Install(Installation::ZipItemSection(L"Tavo Uninstall Quiet", zip)).exitCode) << Utf8(run.Log());
  const std::wstring quiet = RegText(HKEY_LOCAL_MACHINE, kUninstallKey + std::wstring(L"Tavo Uninstall Quiet"),
                                     L"QuietUninstallString");
  const std::wstring uninstaller = InstallerFolder() + L"\\TavoInstaller.exe";
  ASSERT_EQ(L"\"" + uninstaller + L"\" uninstall \"Tavo Uninstall Quiet\" /silent", quiet);

  // A product that is not installed: the removal fails, and the caller hears so.
  RunResult failed = run.Run({L"uninstall", L"Tavo Uninstall Never Installed", L"/silent"}, uninstaller);
  EXPECT_EQ(kFailed, failed.exitCode) << Utf8(run.Log());
  EXPECT_TRUE(Exists(run.dir / L"TavoUnInstaller\\TavoInstaller.exe")) << "it ran from the temporary copy";

  RunResult removed = run.Run({L"uninstall", L"Tavo Uninstall Quiet", L"/silent"}, uninstaller);
  std::wstring log = run.Log();
  EXPECT_EQ(0u, removed.exitCode) << Utf8(log);
  EXPECT_FALSE(Exists(run.root + L"\\Tavo Uninstall Quiet"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey + std::wstring(L"Tavo Uninstall Quiet")));
  // The first process held the uninstaller while the copy removed the last product: whatever
  // the copy could not delete goes at the next restart.
  if (Exists(uninstaller)) {
    EXPECT_NE(std::wstring::npos, log.find(L"Scheduled for deletion at the next restart: " + uninstaller)) << Utf8(log);
    DeleteFolderTree(InstallerFolder());
  }
  if (!pendingBefore) RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, sessionManager, L"PendingFileRenameOperations");
}

// "all" removes every registered product; one that cannot be removed fails the run, even when
// the removals after it succeed.
TEST(UninstallTest, AnUninstallOfAllFailsWhenOneRemovalFailsAndStillRemovesTheRest) {
  Installation run;
  // Registered in the bookkeeping, but its uninstall entry is gone.
  SetValues(kBookkeepingKeys[0], {{run.dir / L"Ghost", L"Tavo Uninstall Ghost"}});
  const std::wstring zip = run.Zip(L"R");
  ASSERT_EQ(0u, run.Install(Installation::ZipItemSection(L"Tavo Uninstall Real", zip)).exitCode) << Utf8(run.Log());
  RunResult r = run.Uninstall(L"all");
  std::wstring log = run.Log();
  EXPECT_EQ(kFailed, r.exitCode) << Utf8(log);
  EXPECT_NE(std::wstring::npos, log.find(L"install Tavo Uninstall Ghost failed, error code:-1")) << Utf8(log);
  EXPECT_NE(std::wstring::npos, log.find(L"install Tavo Uninstall Real success")) << Utf8(log);
  EXPECT_LT(log.find(L"Tavo Uninstall Ghost failed"), log.find(L"Tavo Uninstall Real success"));
  EXPECT_FALSE(Exists(run.root + L"\\Tavo Uninstall Real"));
}

// Uninstall entries anyone with administrator rights (or a damaged install) may have written.
TEST(UninstallTest, LocationsThatAreNoProductFolderDeleteNothingAndOnlyTheEntryGoes) {
  Installation run;
  // A relative location would be taken against the uninstaller's current folder.
  CreateFolders(run.dir / L"Tavo Relative");
  WriteFileBytes(run.dir / L"Tavo Relative\\keep.txt", "keep");
  CreateFolders(run.dir / L"Tavo Root\\sub");
  WriteFileBytes(run.dir / L"Tavo Root\\keep.txt", "keep");
  const std::wstring system = ShellFolder(CSIDL_SYSTEM);
  const std::wstring profile = ShellFolder(CSIDL_PROFILE);
  const std::wstring programFiles = ShellFolder(CSIDL_PROGRAM_FILES);
  const std::wstring windows = ShellFolder(CSIDL_WINDOWS);
  struct Case {
    const wchar_t* name;
    std::wstring location;
    std::wstring mustStay;  // a file that proves nothing was deleted
  } cases[] = {
      {L"empty", L"", L""},
      {L"missing", run.dir / L"Tavo Missing", L""},
      {L"relative", L"Tavo Relative", run.dir / L"Tavo Relative\\keep.txt"},
      {L"drive root", windows.substr(0, 3), windows},
      {L"dotted to the root", run.dir / L"Tavo Root\\sub\\..\\..\\..\\..\\..\\..\\..\\..", windows},
      {L"system", system, system + L"\\kernel32.dll"},
      {L"windows", windows, windows + L"\\win.ini"},
      {L"program files", programFiles, programFiles},
      {L"profile root", profile, profile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    const std::wstring id = L"Tavo Dangerous " + std::wstring(c.name);
    WriteEntry(id, c.location);
    RunResult r = run.Uninstall(id);
    std::wstring log = run.Log();
    EXPECT_EQ(0u, r.exitCode) << "the entry was removed: " << Utf8(log);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey + id));
    EXPECT_NE(std::wstring::npos, log.find(L"is not deleted:")) << Utf8(log);
    if (!c.mustStay.empty()) EXPECT_TRUE(Exists(c.mustStay)) << Utf8(c.mustStay);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kUninstallKey + id).c_str());
  }
  EXPECT_TRUE(Exists(run.dir / L"Tavo Root\\keep.txt"));
}

// The unpacking folders in `folder` (the stages a zip product is unpacked into first).
std::set<std::wstring> Stages(const std::wstring& folder) {
  std::set<std::wstring> entries, stages;
  ListTree(folder, 1, entries);
  for (const std::wstring& path : entries) {
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (name.rfind(L"~tavo-unpack-", 0) == 0 && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
      stages.insert(name);
  }
  return stages;
}

size_t EntriesBelow(const std::wstring& folder) {
  std::set<std::wstring> entries;
  ListTree(folder, 4, entries);
  return entries.size();
}

// Starts an installation of `manifest` and kills it while it is unpacking; returns the stage the
// killed run left (empty when it could not be caught in the middle).
std::wstring KillWhileUnpacking(Installation& run, const std::wstring& manifest) {
  const std::set<std::wstring> before = Stages(run.root);
  std::unique_ptr<RunningProgram> program = run.StartInstall(manifest);
  if (!program->started()) return {};
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 60000 && !program->Ended()) {
    for (const std::wstring& stage : Stages(run.root)) {
      if (before.count(stage) || EntriesBelow(run.root + L"\\" + stage) < 20) continue;
      Sleep(50);  // well inside the archive's 1,500 files
      program->Wait(0);  // killed
      return stage;
    }
    Sleep(5);
  }
  return {};
}

// A run killed while unpacking leaves its stage beside the product. The product's next install
// or uninstall removes the stages of that product, never another product's.
TEST(UninstallTest, StagesOfAKilledRunGoWithTheProductsNextInstallOrUninstallOnly) {
  Installation run;
  std::vector<engine_test::ZipItem> many;
  for (int i = 0; i < 1500; ++i) many.push_back({"Product/many/f" + std::to_string(i) + ".txt", "x", false});
  const std::wstring zip = run.Zip(L"Slow", many);
  const std::wstring a = Installation::ZipItemSection(L"Tavo Staged A", zip);
  const std::wstring b = Installation::ZipItemSection(L"Tavo Staged B", zip);

  const std::wstring stageB = KillWhileUnpacking(run, b);
  ASSERT_FALSE(stageB.empty()) << "the run was not caught while unpacking: " << Utf8(run.Log());
  const std::wstring stageA = KillWhileUnpacking(run, a);
  ASSERT_FALSE(stageA.empty()) << Utf8(run.Log());
  EXPECT_EQ((std::set<std::wstring>{stageA, stageB}), Stages(run.root)) << "the killed runs left their stages";

  ASSERT_EQ(0u, run.Install(a).exitCode) << Utf8(run.Log());
  EXPECT_TRUE(Exists(run.root + L"\\Tavo Staged A\\many\\f1499.txt"));
  EXPECT_EQ((std::set<std::wstring>{stageB}), Stages(run.root)) << Utf8(run.Log());

  // Killed while it replaces the installed copy; the uninstall takes that stage along.
  const std::wstring again = KillWhileUnpacking(run, a);
  ASSERT_FALSE(again.empty()) << Utf8(run.Log());
  ASSERT_EQ(0u, run.Uninstall(L"Tavo Staged A").exitCode) << Utf8(run.Log());
  EXPECT_FALSE(Exists(run.root + L"\\Tavo Staged A"));
  EXPECT_EQ((std::set<std::wstring>{stageB}), Stages(run.root)) << Utf8(run.Log());

  ASSERT_EQ(0u, run.Install(b).exitCode) << Utf8(run.Log());
  EXPECT_TRUE(Stages(run.root).empty()) << Utf8(run.Log());
  EXPECT_TRUE(ListFiles(run.root, L"*.lock").empty());
  EXPECT_EQ(0u, run.Uninstall(L"Tavo Staged B").exitCode) << Utf8(run.Log());
}

// An installation into a folder that did not exist makes it (and any missing parents); its
// uninstall removes what it made once empty, and never a folder that was there before, nor one
// that a tampered entry names outside the product's parents.
TEST(UninstallTest, EmptyParentsTheInstallationMadeGoWithTheProduct) {
  Installation run;
  // Outside the scratch folder, whose path holds "tavo" (emptied parents named so go anyway).
  const std::wstring kept = L"C:\\TvKept" + std::to_wstring(GetCurrentProcessId());
  const std::wstring decoy = L"C:\\TvDecoy" + std::to_wstring(GetCurrentProcessId());
  DeleteFolderTree(kept);
  DeleteFolderTree(decoy);
  ASSERT_TRUE(CreateFolders(kept));
  ASSERT_TRUE(CreateFolders(decoy));
  const std::wstring zip = run.Zip(L"Made");

  run.root = kept + L"\\Made\\Deeper";
  ASSERT_EQ(0u, run.Install(Installation::ZipItemSection(L"Tavo Made", zip)).exitCode) << Utf8(run.Log());
  ASSERT_TRUE(Exists(run.root + L"\\Tavo Made\\Product.exe"));
  ASSERT_EQ(0u, run.Uninstall(L"Tavo Made").exitCode) << Utf8(run.Log());
  EXPECT_FALSE(Exists(kept + L"\\Made")) << Utf8(run.Log());
  EXPECT_TRUE(Exists(kept)) << "it was there before";

  run.root = kept + L"\\Other";
  ASSERT_EQ(0u, run.Install(Installation::ZipItemSection(L"Tavo Made", zip)).exitCode) << Utf8(run.Log());
  SetValues(kUninstallKey + std::wstring(L"Tavo Made"), {{L"CreatedParentFolder", decoy}});
  ASSERT_EQ(0u, run.Uninstall(L"Tavo Made").exitCode) << Utf8(run.Log());
  EXPECT_FALSE(Exists(run.root + L"\\Tavo Made"));
  EXPECT_TRUE(Exists(decoy)) << Utf8(run.Log());
  EXPECT_TRUE(Exists(run.root)) << "the entry no longer says it was made";
  EXPECT_NE(std::wstring::npos, run.Log().find(L"is not a parent of")) << Utf8(run.Log());
  DeleteFolderTree(kept);
  DeleteFolderTree(decoy);
}

// --- the whole product: install everything, remove everything, compare the machine ---------

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void ListRegistry(HKEY root, const std::wstring& path, REGSAM view, const std::wstring& label,
                  std::set<std::wstring>& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return;
  out.insert(label + path);
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD length = 16384;
    if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.insert(label + path + L" = " + name);
  }
  std::vector<std::wstring> subKeys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subKeys.push_back(name);
  }
  RegCloseKey(key);
  for (const std::wstring& sub : subKeys) {
    // The 32-bit view is listed on its own; the COM tables are large and no product here
    // registers COM classes.
    if (sub == L"Wow6432Node" || (EndsWith(path, L"Classes") && (sub == L"CLSID" || sub == L"Interface" ||
                                                                  sub == L"TypeLib" || sub == L"Record")))
      continue;
    ListRegistry(root, path.empty() ? sub : path + L"\\" + sub, view, label, out);
  }
}

// What a run could leave: the software parts of the registry (both views) and the folders a
// product, its shortcuts and Windows Installer write to. The test's own scratch folder (the
// runs' %TEMP%, with the working folder, the logs and the temporary uninstaller copy) is not
// part of the machine.
std::set<std::wstring> MachineState() {
  std::set<std::wstring> state;
  ListRegistry(HKEY_LOCAL_MACHINE, L"SOFTWARE", KEY_WOW64_32KEY, L"HKLM32\\", state);
  ListRegistry(HKEY_LOCAL_MACHINE, L"SOFTWARE", KEY_WOW64_64KEY, L"HKLM64\\", state);
  ListRegistry(HKEY_CURRENT_USER, L"Software", 0, L"HKCU\\", state);
  ListRegistry(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", 0, L"HKLM\\", state);
  for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILES_COMMON, CSIDL_COMMON_APPDATA, CSIDL_COMMON_PROGRAMS,
                    CSIDL_PROGRAMS, CSIDL_APPDATA})
    ListTree(ShellFolder(csidl), 12, state);
  // Links lie on the desktops themselves; Wine maps the user's desktop to the Unix home folder,
  // whose depths are not Windows'.
  for (int csidl : {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY}) ListTree(ShellFolder(csidl), 1, state);
  wchar_t programW6432[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"ProgramW6432", programW6432, MAX_PATH)) ListTree(programW6432, 12, state);
  ListTree(ShellFolder(CSIDL_WINDOWS) + L"\\Installer", 12, state);
  return state;
}

// Changes no installation is expected to undo: Windows' and Wine's own bookkeeping that moves on
// whenever programs run, and what the installer keeps on purpose.
bool Expected(const std::wstring& entry) {
  static const wchar_t* const kMoving[] = {
      L"\\Microsoft\\Windows\\CurrentVersion\\Explorer\\",  // shell caches
      L"\\Wine\\",                                           // Wine's own settings and caches
      L"\\Microsoft\\Cryptography\\RNG",                      // the random source's seed
      L"\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
      L"\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards\\",  // filled on the first network use
  };
  // Windows Installer's own tables, made on its first use and kept, empty, after the product.
  static const wchar_t* const kInstallerTables[] = {
      L"SOFTWARE\\Classes\\Installer", L"SOFTWARE\\Classes\\Installer\\Features",
      L"SOFTWARE\\Classes\\Installer\\Products", L"SOFTWARE\\Classes\\Installer\\UpgradeCodes",
      L"CurrentVersion\\Installer\\UpgradeCodes", L"CurrentVersion\\Installer\\UserData",
      L"CurrentVersion\\Installer\\UserData\\S-1-5-18",
      L"CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components",
      L"CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products"};
  for (const wchar_t* table : kInstallerTables)
    if (EndsWith(entry, table)) return true;
  // The installer's bookkeeping keys stay, empty, after the last product: the last-product rule
  // reads them. (Their values, one per installed product, are no such exception.)
  for (const wchar_t* key : {L"Installer\\tavopack", L"Installer\\tavopack\\0", L"Installer\\tavopack\\1"})
    if (EndsWith(entry, key)) return true;
  // The machine's recorded installation options (the usage-statistics consent among them) are
  // the machine's, not a product's: they outlive every product.
  for (const wchar_t* key : {L"HKLM32\\SOFTWARE\\Tavo", L"HKLM32\\SOFTWARE\\Tavo\\Tavo 10"})
    if (entry == key) return true;
  if (entry.rfind(L"HKLM32\\SOFTWARE\\Tavo\\Tavo 10\\Shared", 0) == 0) return true;
  // Wine's menu builder mirrors every desktop link as a Linux ".desktop" file in the user's
  // desktop folder: the link itself was the installer's, and it is gone.
  if (EndsWith(entry, L".desktop")) return true;
  for (const wchar_t* part : kMoving)
    if (entry.find(part) != std::wstring::npos) return true;
  return false;
}

std::string Difference(const std::set<std::wstring>& before, const std::set<std::wstring>& after) {
  std::string out;
  for (const std::wstring& entry : after)
    if (!before.count(entry) && !Expected(entry)) out += "  + " + Utf8(entry) + "\n";
  return out;
}

TEST(UninstallTest, EverythingAManifestInstalledIsRemovedAgainWithoutResidue) {
  Installation run;
  // The setups: a VC runtime whose check fails and whose setup finds a newer copy (1638), an
  // MSI package, a product setup program.
  const std::wstring runtime = PlaceFakeSetup(run.dir.path(), L"vc_redist.x86.exe");
  const std::wstring studio = PlaceFakeSetup(run.dir.path(), L"StudioSetup.exe");
  const std::wstring msi = run.dir / L"TavoE2EProduct.msi";
  ASSERT_TRUE(CopyFileW(BuildPath(L"tests\\e2e\\uninstall\\product.msi").c_str(), msi.c_str(), FALSE));
  // The zip product: its configuration package writes registry values that its uninstall takes
  // back; a desktop link and a Start-menu link in a folder of its own.
  const std::string package = ReadFileBytes(BuildPath(L"tests\\e2e\\uninstall\\product-config.bin"));
  ASSERT_FALSE(package.empty());
  const std::wstring zip = run.Zip(L"Player", {{"Product/tavopack.bin", package, false}});
  const std::wstring manifest =
      L"[vcredist_x86]\nfilename=vc_redist.x86.exe\nurl=" + runtime +
      L"\nparameter=/exit:1638\ndisplayname=Microsoft Visual C++ Runtime\nminversion=14.38.33135.0\n"
      L"checkreg=SOFTWARE\\TavoE2ENoRuntime\n"
      L"[action_msi]\nfilename=TavoE2EProduct.msi\nurl=" + msi +
      L"\nuninstallid=Tavo E2E Msi\ndisplayname=Tavo E2E Msi\nmainfile=readme.txt\nparameter=/qn\n"
      L"[action_studio]\nfilename=StudioSetup.exe\nurl=" + studio +
      L"\nuninstallid=Tavo E2E Studio\ndisplayname=Tavo E2E Studio\nmainfile=Studio.exe\nparameter=/q\n"
      L"[action_player]\nfilename=Player.zip\nurl=" + zip +
      L"\nuninstallid=Tavo E2E Player\ndisplayname=Tavo E2E Player\nmainfile=Product.exe\nshortcut=yes\n"
      L"startmenu=yes\nstartmenufolder=Tavo E2E\n";
  const std::set<std::wstring> before = MachineState();

  RunResult installed = run.Install(manifest);
  std::wstring log = run.Log();
  ASSERT_EQ(0u, installed.exitCode) << Utf8(log);
  EXPECT_NE(std::wstring::npos, log.find(L"install vcredist returns 1638, set it as successful.")) << Utf8(log);
  EXPECT_EQ(1u, FakeSetupRuns(studio).size());
  const std::wstring msiFile = ShellFolder(CSIDL_PROGRAM_FILES) + L"\\TavoE2EMsiProduct\\readme.txt";
  EXPECT_TRUE(Exists(msiFile)) << "msiexec installed the package: " << Utf8(log);
  EXPECT_EQ(L"yes", RegText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TavoE2EUninstallPlayer", L"Installed"));
  EXPECT_TRUE(Exists(ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Tavo E2E Player.lnk"));
  EXPECT_TRUE(Exists(ShellFolder(CSIDL_COMMON_PROGRAMS) + L"\\Tavo E2E\\Tavo E2E Player.lnk"));
  std::string added = Difference(before, MachineState());
  EXPECT_NE(std::string::npos, added.find("Tavo E2E Player")) << added;

  // Everything it installed goes: the zip product through the installer, the MSI through
  // Windows Installer (the setup program is a stand-in that installs nothing).
  RunResult removed = run.Uninstall(L"Tavo E2E Player");
  log = run.Log();
  EXPECT_EQ(0u, removed.exitCode) << Utf8(log);
  RunOptions msiexec;
  msiexec.exe = ShellFolder(CSIDL_SYSTEM) + L"\\msiexec.exe";
  EXPECT_EQ(0u, RunProgram({L"/x", kMsiProductCode, L"/qn"}, msiexec).exitCode);

  EXPECT_EQ("", Difference(before, MachineState())) << Utf8(log);
}

// The hub installs two products one after the other and removes one: every event, in order.
TEST(UninstallTest, TheHubHearsEveryInstallAndUninstallEventInOrder) {
  Installation run;
  const std::wstring a = run.Zip(L"HubA"), b = run.Zip(L"HubB");
  const std::wstring vendor = PlaceFakeSetup(run.dir.path(), L"81234Setup.exe");
  auto zipItem = [](const std::wstring& id, const std::wstring& uninstallId, const std::wstring& zip) {
    return "{\"id\":\"" + Utf8(id) + "\",\"uninstallid\":\"" + Utf8(uninstallId) + "\",\"filename\":\"" +
           Utf8(zip.substr(zip.find_last_of(L'\\') + 1)) + "\",\"url\":\"" + JsonEscape(zip) +
           "\",\"displayname\":\"" + Utf8(uninstallId) + "\",\"mainfile\":\"Product.exe\",\"noshortcut\":\"yes\"}";
  };
  auto events = RunHub(run.dir.path(), {
      "wait 1",
      "send 1 {\"installfolder\":\"" + JsonEscape(run.root) + "\"}",
      "send 3 " + zipItem(L"a", L"Tavo Hub Product A", a),
      "wait 10 1",
      "send 3 " + zipItem(L"b", L"Tavo Hub Product B", b),
      "wait 10 2",
      // A vendor setup named with five digits from 80000 up: its code is no failure here.
      "send 3 " + Utf8(SetupItem(L"v", vendor, L"Tavo Vendor", L"/exit:1")),
      "wait 10 3",
      "send 4 {\"id\":\"a\",\"uninstallid\":\"Tavo Hub Product A\"}",
      "wait 14 1",
      "send 4 {\"id\":\"x\",\"uninstallid\":\"Tavo Hub Product Never Installed\"}",
      "wait 15 1",
      "send 2 ",
      "end",
  });
  std::string codes;
  for (const auto& e : events) {
    if (e.code == "5") continue;  // progress, as often as the transfer reports it
    codes += (codes.empty() ? "" : " ") + e.code + (e.code == "exit" ? "" : e.text);
  }
  EXPECT_EQ("1 8{\"id\":\"a\"} 10{\"id\":\"a\"} 8{\"id\":\"b\"} 10{\"id\":\"b\"} 8{\"id\":\"v\"} 10{\"id\":\"v\"} "
            "12{\"id\":\"a\"} 14{\"id\":\"a\"} 12{\"id\":\"x\"} 15{\"id\":\"x\"} 2 exit",
            codes)
      << Utf8(ReadInstallerLog(run.dir.path()));
  EXPECT_FALSE(Exists(run.root + L"\\Tavo Hub Product A"));
  EXPECT_TRUE(Exists(run.root + L"\\Tavo Hub Product B\\Product.exe"));
  // B stays registered; its removal is the next test's business, not this prefix's.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kUninstallKey + std::wstring(L"Tavo Hub Product B")).c_str());
}

}  // namespace
