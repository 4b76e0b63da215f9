// The handlers on the real registry, services, file types and processes of the test prefix:
// each item applied and then undone.
#include <gtest/gtest.h>

#include <cstdio>

#include "ConfigTestSupport.h"
#include "common/TextConvert.h"
#include "configpack/ConfigHandlers.h"
#include "configpack/ConfigPackage.h"
#include "configpack/FirewallRules.h"
#include "support/TestSupport.h"
#include "system/DesktopLaunch.h"
#include "system/WindowsInfo.h"

namespace {

using namespace configpack_test;
using testing_support::BuildPath;
using testing_support::FileExistsW;
using testing_support::LogCapture;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

// Parses without exceptions, so a malformed text yields a non-object value; the EXPECT reports
// that value but still returns it.
nlohmann::json Parse(const char* text) {
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  EXPECT_TRUE(document.is_object()) << text;
  return document;
}

const wchar_t kRegRoot[] = L"SOFTWARE\\TavoCfgReg";

// Nine items on three roots. Each exercises an unknown root, a value kept after undo, a default
// value, removal modes 1 and 2, a binary item, the IE emulation value and a negative DWORD.
TEST(ConfigHandlers, RegistryItemsAreWrittenAndOnlyThoseWithRemoveAreUndone) {
  LogCapture log;
  nlohmann::json document = Parse(R"({"registry": [
    {"path": "SOFTWARE\\SOFTWARE\\TavoCfgReg\\Unknown", "name": "v", "data": "u", "remove": 1},
    {"path": "HKCU\\SOFTWARE\\TavoCfgReg\\Kept", "name": "k", "data": "stays"},
    {"path": "HKCR\\TavoCfgReg.Type", "data": "default", "remove": 1},
    {"path": "HKLM\\SOFTWARE\\TavoCfgReg\\Last", "name": "only", "data": "x", "remove": 2},
    {"path": "HKLM\\SOFTWARE\\TavoCfgReg\\Two", "name": "a", "data": "x", "remove": 2},
    {"path": "HKLM\\SOFTWARE\\TavoCfgReg\\Two", "name": "b", "data": "y"},
    {"path": "HKLM\\SOFTWARE\\TavoCfgReg\\Bin", "name": "b", "type": "REG_BINARY", "data": "x", "remove": 1},
    {"path": "HKLM\\SOFTWARE\\TavoCfgReg\\IE", "name": "emu", "type": "REG_DWORD", "data": 5, "ieautomatic": true,
     "remove": 1},
    {"path": "HKLM\\SOFTWARE\\TavoCfgReg\\Neg", "name": "n", "type": "REG_DWORD", "data": -1, "remove": 1}
  ]})");
  VariableTable variables;
  ASSERT_TRUE(handleRegistry(document, false, variables));
  std::wstring root = kRegRoot;
  // The first path segment is taken as the root name; an unknown one falls back to HKLM and is
  // dropped from the key path.
  EXPECT_EQ(L"u", ReadString(HKEY_LOCAL_MACHINE, root + L"\\Unknown", L"v"));  // unknown root: HKLM
  EXPECT_EQ(L"stays", ReadString(HKEY_CURRENT_USER, root + L"\\Kept", L"k"));
  EXPECT_EQ(L"default", ReadString(HKEY_CLASSES_ROOT, L"TavoCfgReg.Type", L""));
  // A REG_BINARY item with string data creates no key, and neither a failure nor an invalid-item
  // line is logged for it.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, root + L"\\Bin"));
  DWORD emulation = 0, negative = 0;
  ASSERT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, root + L"\\IE", L"emu", emulation));
  // With "ieautomatic" the stored value is not the given 5 but one of the emulation levels from
  // 7000 to 11000.
  EXPECT_TRUE(emulation == 7000 || emulation == 8000 || emulation == 9000 || emulation == 10000 || emulation == 11000)
      << emulation;
  ASSERT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, root + L"\\Neg", L"n", negative));
  // -1 as DWORD data is stored as its 32-bit two's complement.
  EXPECT_EQ(0xFFFFFFFFu, negative);
  EXPECT_FALSE(log.Contains(L"Failed to"));
  EXPECT_FALSE(log.Contains(L"invalid registry item"));

  // Undo: "remove" 1 deletes the item's key, while "remove" 2 deletes the named value and its key
  // once no value is left ("Last" goes, "Two" keeps "b").
  ASSERT_TRUE(handleRegistry(document, true, variables));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, root + L"\\Unknown"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"TavoCfgReg.Type"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, root + L"\\Last"));  // "remove" 2 on its last value
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, root + L"\\IE"));
  EXPECT_EQ(L"<missing>", ReadString(HKEY_LOCAL_MACHINE, root + L"\\Two", L"a"));
  EXPECT_EQ(L"y", ReadString(HKEY_LOCAL_MACHINE, root + L"\\Two", L"b"));  // no "remove": untouched
  EXPECT_EQ(L"stays", ReadString(HKEY_CURRENT_USER, root + L"\\Kept", L"k"));

  DeleteKeyTree(HKEY_LOCAL_MACHINE, root);
  DeleteKeyTree(HKEY_CURRENT_USER, root);
}

TEST(ConfigHandlers, SixtyFourBitItemsAreWrittenAndRemovedInThatViewOnly) {
  // A 32-bit system has only one registry view, so the test has nothing to compare.
  if (!Is64BitWindows()) GTEST_SKIP() << "no 64-bit registry view";
  std::wstring key = std::wstring(kRegRoot) + L"\\Wide";
  // A same-named key in the installer's own view must survive the 64-bit item's removal.
  nlohmann::json own = Parse(R"({"registry": [{"path": "HKLM\\SOFTWARE\\TavoCfgReg\\Wide", "name": "v", "data": "32"}]})");
  nlohmann::json wide = Parse(
      R"({"registry": [{"path": "HKLM\\SOFTWARE\\TavoCfgReg\\Wide", "name": "v", "data": "64", "64key": true, "remove": 1}]})");
  VariableTable variables;
  handleRegistry(own, false, variables);
  // The same path is written in the installer's own view and, through "64key", in the 64-bit view,
  // each with different data.
  handleRegistry(wide, false, variables);
  EXPECT_EQ(L"64", ReadString(HKEY_LOCAL_MACHINE, key, L"v", KEY_WOW64_64KEY));
  EXPECT_EQ(L"32", ReadString(HKEY_LOCAL_MACHINE, key, L"v"));
  // Undoing the 64-bit item deletes the key only in that view; the same-named key in the
  // installer's view keeps "32".
  handleRegistry(wide, true, variables);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY));
  EXPECT_EQ(L"32", ReadString(HKEY_LOCAL_MACHINE, key, L"v"));
  DeleteKeyTree(HKEY_LOCAL_MACHINE, kRegRoot);
  DeleteKeyTree(HKEY_LOCAL_MACHINE, kRegRoot, KEY_WOW64_64KEY);
}

bool ServiceRunning(const wchar_t* name) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  SC_HANDLE service = ::OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status = {};
  // The short-circuit skips the status query when the service could not be opened, which counts as
  // not running.
  bool running = service && ::QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
  if (service) ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return running;
}

bool ServiceExists(const wchar_t* name) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  SC_HANDLE service = ::OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
  if (service) ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return service != nullptr;
}

// Wine's service manager refuses changes (ERROR_SERVICE_DATABASE_LOCKED) while it is still
// starting services of its own in a fresh prefix; the test waits for that to end.
bool WaitForServiceDatabase(DWORD timeoutMs) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_QUERY_LOCK_STATUS);
  if (!manager) return false;
  bool unlocked = WaitFor(
      [&] {
        // The buffer is aligned for the status struct so the cast is valid; 1024 bytes leave room
        // for the lock owner string that follows the struct.
        alignas(QUERY_SERVICE_LOCK_STATUSW) BYTE buffer[1024];
        DWORD needed = 0;
        auto* status = reinterpret_cast<QUERY_SERVICE_LOCK_STATUSW*>(buffer);
        return ::QueryServiceLockStatusW(manager, status, sizeof(buffer), &needed) && !status->fIsLocked;
      },
      timeoutMs);
  ::CloseServiceHandle(manager);
  return unlocked;
}

// Stops and deletes the service, ignoring every failure, so it can also clean up after an attempt
// that never created it.
void DeleteServiceIfPresent(const wchar_t* name) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return;
  SC_HANDLE service = ::OpenServiceW(manager, name, SERVICE_STOP | DELETE);
  if (service) {
    SERVICE_STATUS status = {};
    ::ControlService(service, SERVICE_CONTROL_STOP, &status);
    ::DeleteService(service);
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(manager);
}

// A zero-timeout wait returns WAIT_TIMEOUT only while the process has not ended.
bool ProcessAlive(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

// The whole package: applied, checked, undone, and the registry compared with its state before.
TEST(ConfigHandlers, AFullPackageIsAppliedAndUndoneLeavingTheRegistryAsItWas) {
  ScratchDir scratch;
  LogCapture log;
  // Places the package file in the scratch folder, where its commands find the DLL and the service
  // program copied beside it.
  std::wstring package = PlacePackage(L"full.bin", scratch.path());
  std::wstring dll = scratch / L"comserver.dll";
  ASSERT_TRUE(::CopyFileW(BuildPath(L"tests\\configpack\\comserver.dll").c_str(), dll.c_str(), FALSE));
  ASSERT_TRUE(::CopyFileW(BuildPath(L"tests\\configpack\\configpack_test_service.exe").c_str(),
                          (scratch / L"testservice.exe").c_str(), FALSE));
  const std::wstring app = scratch / L"app";
  const std::wstring classKey = L"CLSID\\{7C1B5E2A-4D3F-4A8B-9E61-0F2D3C4B5A69}";

  // Siblings that the package does not describe must survive its removal (in both views: the
  // package's 64-bit item lives below the same key).
  ASSERT_TRUE(SetString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TavoCfgTest\\Keep", L"v", L"1"));
  HKEY wideKeep = nullptr;
  // The Keep key also goes into the 64-bit view, where the package's "Wide" item lives under the
  // same parent.
  ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TavoCfgTest\\Keep", 0, nullptr, 0,
                                             KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &wideKeep, nullptr));
  ::RegCloseKey(wideKeep);
  ASSERT_TRUE(SetString(HKEY_CURRENT_USER, L"SOFTWARE\\TavoCfgTest\\Keep", L"v", L"1"));
  const std::vector<std::wstring> keys = {
      L"HKLM\\SOFTWARE\\TavoCfgTest",
      L"HKLM\\SOFTWARE\\TavoCfgTest /reg:64",
      L"HKCU\\SOFTWARE\\TavoCfgTest",
      L"HKCR\\.tvxa",
      L"HKCR\\.tvxb",
      L"HKCR\\" + classKey,
  };
  DeleteServiceIfPresent(L"TavoCfgSvc");  // left by an earlier attempt that failed
  WaitForServiceDatabase(10000);
  // Snapshot of every key the package touches, compared after the undo.
  const std::string before = ExportKeys(keys);

  // The second argument false applies the package; the third true lets its file types be
  // registered (see the last test).
  ASSERT_TRUE(RunConfigPackage(package, false, true));
  // No decrypted copy of the package may stay in the folder after the run.
  EXPECT_TRUE(DecryptedLeftovers(scratch.path()).empty());
  // The package's InstallDir value comes out as the scratch "app" folder, so its variables were
  // expanded before the registry write.
  EXPECT_EQ(app, ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TavoCfgTest\\Main", L"InstallDir"));
  DWORD level = 0;
  EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TavoCfgTest\\Main\\Sub", L"Level", level));
  EXPECT_EQ(7u, level);
  EXPECT_EQ(L"level 7", ReadString(HKEY_CURRENT_USER, L"SOFTWARE\\TavoCfgTest\\User", L"Only"));
  if (Is64BitWindows()) {
    EXPECT_EQ(L"64", ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TavoCfgTest\\Wide", L"View", KEY_WOW64_64KEY));
  }
  EXPECT_TRUE(FileExistsW(app + L"\\after.txt"));  // the commands before and after ran in order
  // File types and the COM registration are started without waiting.
  EXPECT_TRUE(WaitFor([] { return KeyExists(HKEY_CLASSES_ROOT, L".tvxb") && KeyExists(HKEY_CLASSES_ROOT, L"TavoCfg.tvxb.file"); }, 20000));
  EXPECT_TRUE(WaitFor([&] { return KeyExists(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32"); }, 20000));
  EXPECT_EQ(dll, ReadString(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L""));
  // The service is created; whether it reaches "running" and can be deleted again depends on
  // Wine's service manager, which in a fresh prefix keeps its database locked while its own
  // services start (sc config/description/delete then exit 1, the start times out with 1053).
  // So the service's key is left out of the registry comparison and its start, stop and
  // deletion are checked through their log lines.
  std::printf("  test service after install: %s, %s\n", ServiceExists(L"TavoCfgSvc") ? "registered" : "not registered",
              ServiceRunning(L"TavoCfgSvc") ? "running" : "not running");
  EXPECT_TRUE(log.Contains(L"AddApplicationToFirewallExceptionList Name:Tavo Cfg Test, Path:" + app + L"\\Tool.exe"));
  // Only "sc create" must exit 0; the other service commands are checked without their exit code,
  // which depends on the service manager's state.
  EXPECT_TRUE(log.Contains(L"run cmd: /c \"sc create TavoCfgSvc binPath= \"" + scratch.path() + L"\\testservice.exe\"\", ret: 0"));
  EXPECT_TRUE(log.Contains(L"run cmd: /c \"sc config TavoCfgSvc DisplayName= \"Tavo Config Test Service\"\", ret: "));
  EXPECT_TRUE(log.Contains(L"run cmd: /c \"sc config TavoCfgSvc start= demand\", ret: "));
  EXPECT_TRUE(log.Contains(L"run cmd: /c \"net Start TavoCfgSvc\", ret: "));
  EXPECT_TRUE(log.Contains(L"start cmd: /c \"ftype TavoCfg.tvxa.file=\"" + app + L"\\player.exe\" \"%1\"\""));
  EXPECT_TRUE(log.Contains(L"start cmd: /c \"assoc .tvxb=\"TavoCfg.tvxb.file\"\""));

  // Two running programs: the package names the first exactly and the second in other letters.
  std::wstring sleeperA = scratch / L"cfgsleep_a.exe", sleeperB = scratch / L"cfgsleep_b.exe";
  ASSERT_TRUE(::CopyFileW(BuildPath(L"tests\\engine\\engine_sleeper.exe").c_str(), sleeperA.c_str(), FALSE));
  ASSERT_TRUE(::CopyFileW(BuildPath(L"tests\\engine\\engine_sleeper.exe").c_str(), sleeperB.c_str(), FALSE));
  testing_support::RunOptions optionsA, optionsB;
  optionsA.exe = sleeperA;
  optionsB.exe = sleeperB;
  // Two copies of the same sleeper program under different file names, each started with the same
  // two arguments.
  testing_support::RunningProgram a({L"60000", L"5"}, optionsA), b({L"60000", L"5"}, optionsB);
  ASSERT_TRUE(a.started() && b.started());
  ::Sleep(500);

  // Second argument true: the package is undone, which also stops listed programs.
  ASSERT_TRUE(RunConfigPackage(package, true, false));
  // The program name is matched in its exact case: only the first copy is terminated.
  EXPECT_TRUE(log.Contains(L"Terminal Tavo Application = cfgsleep_a.exe"));
  EXPECT_FALSE(log.Contains(L"Terminal Tavo Application = CFGSLEEP_B.EXE"));
  // The terminated copy reports exit code 0 within 5 s.
  EXPECT_EQ(0, static_cast<int>(a.Wait(5000).exitCode));
  HANDLE bHandle = ::OpenProcess(SYNCHRONIZE, FALSE, b.pid());
  EXPECT_TRUE(bHandle && ProcessAlive(bHandle));
  if (bHandle) ::CloseHandle(bHandle);
  EXPECT_FALSE(FileExistsW(app));   // "fileremove" of a folder
  EXPECT_FALSE(FileExistsW(dll));   // unregistered, then removed
  // The DLL could be deleted, so no shell restart is needed.
  EXPECT_FALSE(log.Contains(L"RestartExplorer\r\n"));
  EXPECT_TRUE(log.Contains(L"RemoveApplicationToFirewallExceptionList Tavo Cfg Test"));
  EXPECT_TRUE(log.Contains(L"run cmd: /c \"net stop TavoCfgSvc\", ret: "));
  EXPECT_TRUE(log.Contains(L"run cmd: /c \"sc delete TavoCfgSvc\", ret: "));
  // Deletion by the service manager can lag behind "sc delete", hence the wait.
  EXPECT_TRUE(WaitFor([] { return !ServiceExists(L"TavoCfgSvc"); }, 20000));
  // Wine's "ftype <type>=" keeps the type's open command (Windows removes it), so the file types
  // are checked by their removal commands and the extensions by the registry.
  EXPECT_TRUE(WaitFor([] { return !KeyExists(HKEY_CLASSES_ROOT, L".tvxa") && !KeyExists(HKEY_CLASSES_ROOT, L".tvxb"); },
                      20000));
  EXPECT_TRUE(log.Contains(L"start cmd: /c \"ftype TavoCfg.tvxa.file=\""));
  EXPECT_TRUE(log.Contains(L"start cmd: /c \"ftype TavoCfg.tvxb.file=\""));
  // The COM class key was registered asynchronously earlier; after the undo it must be gone.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, classKey));
  EXPECT_TRUE(DecryptedLeftovers(scratch.path()).empty());
  // Apart from the service's own key, the undo must leave the registry exactly as the snapshot
  // found it, siblings included.
  EXPECT_EQ(before, ExportKeys(keys));
  // Prints the commands that were run, so the log shows them even when all checks pass.
  PrintCommandLines(log.Text());

  // Cleanup in both views and of the file types the undo may leave, so a later run starts from
  // nothing.
  DeleteKeyTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TavoCfgTest");
  DeleteKeyTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TavoCfgTest", KEY_WOW64_64KEY);
  DeleteKeyTree(HKEY_CURRENT_USER, L"SOFTWARE\\TavoCfgTest");
  DeleteServiceIfPresent(L"TavoCfgSvc");
  DeleteKeyTree(HKEY_CLASSES_ROOT, L"TavoCfg.tvxa.file");
  DeleteKeyTree(HKEY_CLASSES_ROOT, L"TavoCfg.tvxb.file");
}

TEST(ConfigHandlers, AServerFileThatCannotBeRemovedRestartsTheShell) {
  ScratchDir scratch;
  LogCapture log;
  std::wstring dll = scratch / L"comserver.dll";
  ASSERT_TRUE(::CopyFileW(BuildPath(L"tests\\configpack\\comserver.dll").c_str(), dll.c_str(), FALSE));
  // "%~dp0" in item paths expands to the scratch folder with a trailing backslash.
  VariableTable variables = {{L"%~dp0", scratch.path() + L"\\"}};
  nlohmann::json document = Parse(R"({"regsvr32": [
    {"path": "%~dp0comserver.dll", "removefile": true, "restartexplorer": true},
    {"path": "%~dp0missing.dll", "64bitosonly": true}]})");
  // A stand-in plays the shell, so that the test desktop's own shell is left alone.
  std::wstring shell = scratch / L"tavocfgshell.exe";
  ASSERT_TRUE(::CopyFileW(BuildPath(L"tests\\e2e\\fake-setup.exe").c_str(), shell.c_str(), FALSE));
  // Restarting the shell then launches this copy instead of the real shell; the reset after the
  // call restores the default.
  SetShellProgramForTesting(shell);
  // Held open without delete sharing, the file outlives its deletion.
  HANDLE held = ::CreateFileW(dll.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_TRUE(handleRegsvr32(document, true, variables));
  ::CloseHandle(held);
  SetShellProgramForTesting(L"");
  EXPECT_TRUE(log.Contains(L"start to work on handleRegsvr32"));
  // Exactly one restart: the second item, on a missing DLL, must not add another.
  EXPECT_EQ(1u, log.Count(L"Explorer restart completed!")) << log.Text();
  EXPECT_TRUE(FileExistsW(dll));
}

const wchar_t kProductCode[] = L"{3D6A2F41-8C5E-4B7A-A913-52E0C4D7B816}";

std::wstring ProductUninstallKey() {
  return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::wstring(kProductCode);
}

// Installs the test MSI quietly with a 120 s limit. Success needs both exit code 0 and the
// product's uninstall key to exist.
bool InstallTestProduct() {
  wchar_t system[MAX_PATH] = {};
  ::GetSystemDirectoryW(system, MAX_PATH);
  testing_support::RunOptions options;
  options.exe = std::wstring(system) + L"\\msiexec.exe";
  options.timeoutMs = 120000;
  testing_support::RunResult result =
      testing_support::RunProgram({L"/i", BuiltPackage(L"cfgtest.msi"), L"/quiet"}, options);
  return result.started && result.exitCode == 0 && KeyExists(HKEY_LOCAL_MACHINE, ProductUninstallKey());
}

TEST(ConfigHandlers, UninstallMsiRemovesAProductByCodeOrDisplayNameAndRunsNothingElse) {
  LogCapture log;
  VariableTable variables;
  ASSERT_TRUE(InstallTestProduct());
  // Prints the logged commands on every exit from the test, including an ASSERT that returns
  // early.
  struct PrintAtEnd {
    const LogCapture& log;
    ~PrintAtEnd() { PrintCommandLines(log.Text()); }
  } print{log};
  // The action name matches in any case: "UninstallMsi" here, "uninstallmsi" below.
  handleBeforeOrAfterCmds(Parse(R"({"beforeuninstall": [{"name": "UninstallMsi",
                                    "data": ["{3D6A2F41-8C5E-4B7A-A913-52E0C4D7B816}"]}]})"),
                          "beforeuninstall", variables);
  EXPECT_TRUE(log.Contains(L"start to work on handleBeforeOrAfterCmds, keyName: beforeuninstall"));
  EXPECT_TRUE(log.Contains(L"uninstallMSI " + std::wstring(kProductCode) + L", exit code: 0"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ProductUninstallKey()));

  ASSERT_TRUE(InstallTestProduct());
  // The product is reinstalled, then removed by its display name instead of its code.
  handleBeforeOrAfterCmds(Parse(R"({"afteruninstall": [{"name": "uninstallmsi", "data": ["Tavo Config Test Product"]}]})"),
                          "afteruninstall", variables);
  EXPECT_TRUE(log.Contains(L"uninstallMSI Tavo Config Test Product, exit code: 0"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ProductUninstallKey()));

  // An uninstall entry whose command is not msiexec, and a brace text that is no product code.
  const std::wstring fake = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TavoCfgFake";
  ASSERT_TRUE(SetString(HKEY_LOCAL_MACHINE, fake, L"DisplayName", L"Tavo Fake Product"));
  // The command mentions MsiExec.exe only as text for echo, so it must not count as an msiexec
  // uninstall entry.
  ASSERT_TRUE(SetString(HKEY_LOCAL_MACHINE, fake, L"UninstallString", L"cmd.exe /c echo MsiExec.exe"));
  handleBeforeOrAfterCmds(Parse(R"({"afteruninstall": [{"name": "uninstallmsi",
                                    "data": ["Tavo Fake Product", "{x} & calc", "Nobody's Product"]}]})"),
                          "afteruninstall", variables);
  // The fake entry and the unknown name together yield exactly one "Cannot find" line, and neither
  // leads to an uninstall run.
  EXPECT_EQ(1u, log.Count(L"Cannot find uninstall string including MsiExec.exe, "));
  // A text in braces that is no product code is refused before any command is built.
  EXPECT_TRUE(log.Contains(L"uninstallMSI {x} & calc, not a product code"));
  EXPECT_FALSE(log.Contains(L"uninstallMSI Tavo Fake Product, exit code"));
  EXPECT_FALSE(log.Contains(L"uninstallMSI Nobody's Product"));
  DeleteKeyTree(HKEY_LOCAL_MACHINE, fake);
}

TEST(ConfigHandlers, CheckFrSdkCopiesOnlyOnProcessorsWithoutSse4AndOnlyWithMatchingLists) {
  ScratchDir scratch;
  LogCapture log;
  ASSERT_TRUE(WriteFileBytes(scratch / L"a.dll", "new"));
  VariableTable variables = {{L"%~dp0", scratch.path() + L"\\"}};
  // Two sources to two targets of equal count; the second source does not exist.
  nlohmann::json matching = Parse(R"({"afterinstall": [{"name": "checkfrsdk", "data": ["%~dp0a.dll", "%~dp0none.dll"],
                                     "todata": ["%~dp0b.dll", "%~dp0c.dll"]}]})");
  nlohmann::json uneven = Parse(R"({"afterinstall": [{"name": "checkfrsdk", "data": ["%~dp0a.dll", "%~dp0a.dll"],
                                   "todata": ["%~dp0d.dll"]}]})");

  // On a processor with SSE4 the matching lists must copy nothing.
  if (ProcessorHasSse4()) {
    handleBeforeOrAfterCmds(matching, "afterinstall", variables);
    EXPECT_FALSE(FileExistsW(scratch / L"b.dll"));
  }
  // Forces the no-SSE4 path for both runs below, then restores the real check.
  SetProcessorWithoutSse4ForTesting(true);
  handleBeforeOrAfterCmds(uneven, "afterinstall", variables);
  // Two sources against one target are refused as a whole; not even the first pair is copied.
  EXPECT_EQ(1u, log.Count(L"invalid checkfrsdk item"));
  EXPECT_FALSE(FileExistsW(scratch / L"d.dll"));
  handleBeforeOrAfterCmds(matching, "afterinstall", variables);
  SetProcessorWithoutSse4ForTesting(false);
  // The existing source is copied to its paired target, and the missing one creates nothing.
  EXPECT_EQ("new", testing_support::ReadFileBytes(scratch / L"b.dll"));
  EXPECT_FALSE(FileExistsW(scratch / L"c.dll"));
}

TEST(ConfigHandlers, FileRemoveRefusesDriveRootsAndRemovesFilesAndFolders) {
  ScratchDir scratch;
  LogCapture log;
  ASSERT_TRUE(testing_support::CreateFolders(scratch / L"tree\\sub"));
  ASSERT_TRUE(WriteFileBytes(scratch / L"tree\\sub\\f.txt", "x"));
  ASSERT_TRUE(WriteFileBytes(scratch / L"ro.txt", "x"));
  ::SetFileAttributesW((scratch / L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  VariableTable variables = {{L"%~dp0", scratch.path() + L"\\"}};
  // A folder with a subfolder and a read-only file are both removed; a drive root, with or without
  // its backslash, is refused.
  handleBeforeOrAfterCmds(Parse(R"({"beforeinstall": [{"name": "fileremove",
                                    "data": ["%~dp0tree", "%~dp0ro.txt", "C:\\", "Z:"]}]})"),
                          "beforeinstall", variables);
  EXPECT_FALSE(FileExistsW(scratch / L"tree"));
  EXPECT_FALSE(FileExistsW(scratch / L"ro.txt"));
  EXPECT_TRUE(log.Contains(L"refusing to remove C:\\"));
  EXPECT_TRUE(log.Contains(L"refusing to remove Z:"));
  // The refused root leaves the system folder in place.
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(L"C:\\windows"));
}

TEST(ConfigHandlers, FirewallRuleDescriptionIsTheFileNameWithoutItsExtension) {
  EXPECT_EQ(L"Tool", FirewallRuleDescription(L"C:\\Apps\\Tool.exe"));
  // A file name that is only an extension gives an empty description.
  EXPECT_EQ(L"", FirewallRuleDescription(L"C:\\Apps\\.exe"));
  LogCapture log;
  VariableTable variables;
  nlohmann::json document = Parse(R"({"firewall": [{"name": "Rule", "path": "C:\\Apps\\Tool.exe"}]})");
  // Adds the rule, then removes it by the same name.
  handleFireWall(document, false, variables);
  handleFireWall(document, true, variables);
  EXPECT_TRUE(log.Contains(L"start to work on handleFireWall"));
  EXPECT_TRUE(log.Contains(L"AddApplicationToFirewallExceptionList Name:Rule, Path:C:\\Apps\\Tool.exe"));
  EXPECT_FALSE(log.Contains(L"Failed to"));
  EXPECT_TRUE(log.Contains(L"RemoveApplicationToFirewallExceptionList Rule"));
}

// Package values go into elevated cmd lines. One that would add a command of its own is refused
// with a log line; cmd's operators between double quotes are plain text and still pass. Each
// injected command would leave a file named after the value it came in.
TEST(ConfigHandlers, ValuesThatWouldAddACommandToACmdLineAreRefused) {
  ScratchDir scratch;
  LogCapture log;
  // The short path has no blanks, so "1>%TAVO_CFG_HIT%\name.txt" would work as a redirection if
  // cmd ever ran it.
  wchar_t shortPath[MAX_PATH] = {};
  ASSERT_GT(::GetShortPathNameW(scratch.path().c_str(), shortPath, MAX_PATH), 0u);
  // cmd expands it in the lines it runs (no blanks, so that a redirection would work).
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TAVO_CFG_HIT", shortPath));
  nlohmann::json document = Parse(R"({
    "service": [
      {"servicename": "TavoCfgHit&echo 1>%TAVO_CFG_HIT%\\name.txt", "binpath": "C:\\none.exe"},
      {"servicename": "TavoCfgHitA", "binpath": "C:\\none.exe\" & echo 1>%TAVO_CFG_HIT%\\binpath.txt & rem \""},
      {"servicename": "TavoCfgHitB", "binpath": "C:\\none.exe", "starttype": "demand|echo 1>%TAVO_CFG_HIT%\\start.txt"},
      {"servicename": "TavoCfgHitC", "binpath": "C:\\none.exe",
       "displayname": "x\" & echo 1>%TAVO_CFG_HIT%\\display.txt & rem \""},
      {"servicename": "TavoCfgHitD", "binpath": "C:\\none.exe",
       "description": "line\r\necho 1>%TAVO_CFG_HIT%\\description.txt"}
    ],
    "registertype": [
      {"extensions": [".tvxr&echo 1>%TAVO_CFG_HIT%\\extension.txt", ".tvxq"], "prekey": "TavoCfg", "postkey": "file",
       "path": "C:\\Tavo & Co\\p.exe"},
      {"extensions": [".tvxs"], "prekey": "TavoCfg>%TAVO_CFG_HIT%\\prekey.txt", "postkey": "file", "path": "C:\\p.exe"}
    ]})");
  VariableTable variables;
  // Every service item holds one bad field, so all of them are refused, both when applied and when
  // undone.
  ASSERT_TRUE(handleService(document, false, variables));
  ASSERT_TRUE(handleService(document, true, variables));
  // The first registertype item has one bad extension and one good one; only the bad one is
  // refused.
  ASSERT_TRUE(handleRegisterType(document, false, variables));
  // The accepted extension's file type shows that its command ran, with the quoted "&" as text.
  EXPECT_TRUE(WaitFor([] { return KeyExists(HKEY_CLASSES_ROOT, L"TavoCfg.tvxq.file\\shell\\open\\command"); }, 20000));
  // The handler quotes the path, so the "&" inside it reaches the registry as plain text.
  EXPECT_EQ(L"\"C:\\Tavo & Co\\p.exe\" \"%1\"",
            ReadString(HKEY_CLASSES_ROOT, L"TavoCfg.tvxq.file\\shell\\open\\command", L""));
  ::Sleep(1000);  // what the unwaited file-type commands would have started
  for (const wchar_t* leftover : {L"name.txt", L"binpath.txt", L"start.txt", L"display.txt", L"description.txt",
                                  L"extension.txt", L"prekey.txt"})
    EXPECT_FALSE(FileExistsW(scratch / leftover)) << WideToUtf8(leftover);
  EXPECT_FALSE(log.Contains(L"run cmd: /c \"sc create")) << WideToUtf8(log.Text());
  EXPECT_FALSE(log.Contains(L"run cmd: /c \"sc config")) << WideToUtf8(log.Text());
  EXPECT_FALSE(log.Contains(L"net stop TavoCfgHit&")) << "a refused name stops nothing either";
  // Builds the expected refusal line. Fields placed between quotes in the command reject only a
  // double quote and a line break, and the others also reject & | < > ^.
  auto refused = [&log](const std::wstring& item, const std::wstring& key, bool quoted, const std::wstring& value) {
    return log.Contains(L"find one invalid " + item + L" item, its " + key + L" may not hold " +
                        (quoted ? L"a double quote" : L"& | < > ^, a double quote") + L" or a line break: " + value);
  };
  EXPECT_TRUE(refused(L"service", L"servicename", false, L"TavoCfgHit&echo 1>")) << WideToUtf8(log.Text());
  EXPECT_TRUE(refused(L"service", L"binpath", true, L"C:\\none.exe\" & echo"));
  EXPECT_TRUE(refused(L"service", L"starttype", false, L"demand|echo"));
  EXPECT_TRUE(refused(L"service", L"displayname", true, L"x\" & echo"));
  EXPECT_TRUE(refused(L"service", L"description", true, L"line\r\necho"));
  EXPECT_TRUE(refused(L"registertype", L"extension", false, L".tvxr&echo"));
  EXPECT_TRUE(refused(L"registertype", L"prekey", false, L"TavoCfg>"));
  // A refused extension or prefix must not lead to a file-type command either.
  EXPECT_FALSE(log.Contains(L"start cmd: /c \"ftype TavoCfg.tvxr")) << WideToUtf8(log.Text());
  EXPECT_FALSE(log.Contains(L"start cmd: /c \"ftype TavoCfg>")) << WideToUtf8(log.Text());
  ::SetEnvironmentVariableW(L"TAVO_CFG_HIT", nullptr);
  // Removes the file type and extension that the accepted item registered.
  DeleteKeyTree(HKEY_CLASSES_ROOT, L"TavoCfg.tvxq.file");
  DeleteKeyTree(HKEY_CLASSES_ROOT, L".tvxq");
}

TEST(ConfigHandlers, FileTypesAreRegisteredOnlyWhenAskedButAlwaysRemoved) {
  ScratchDir scratch;
  LogCapture log;
  std::wstring plain = scratch / L"types.json";
  ASSERT_TRUE(WriteFileBytes(plain, R"({"registertype": [{"extensions": [".tvxc"], "prekey": "TavoCfg",
                                        "postkey": "file", "path": "C:\\p.exe"}]})"));
  // Applying without the third argument skips the file types altogether.
  ASSERT_TRUE(RunConfigPackage(plain, false, false));
  EXPECT_FALSE(log.Contains(L"start to work on handleRegisterType"));
  // Undoing runs the file-type handler even though the apply skipped it, and its "ftype ...=" and
  // "assoc ...=" lines clear the type and the extension.
  ASSERT_TRUE(RunConfigPackage(plain, true, false));
  EXPECT_TRUE(log.Contains(L"start to work on handleRegisterType"));
  EXPECT_TRUE(log.Contains(L"start cmd: /c \"ftype TavoCfg.tvxc.file=\""));
  EXPECT_TRUE(log.Contains(L"start cmd: /c \"assoc .tvxc=\""));
}

}  // namespace
