// Version comparison and the checks that read the real registry, real version resources, the
// Windows version and WMI.
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <wbemcli.h>

#include "ManifestTestSupport.h"
#include "common/UniqueHandle.h"
#include "manifest/SystemChecks.h"

using manifest_test::LogCapture;
using manifest_test::ScratchRegKey;
using manifest_test::SetRegDword;
using manifest_test::SetRegString;
using manifest_test::BesideTestProgram;
using manifest_test::SystemFolder;
using manifest_test::SystemFolderFiles;
using testing_support::ScratchDir;

namespace {

// One row of the comparison table: atLeast is the expected result of VersionAtLeast(installed,
// required).
struct VersionCase {
  const wchar_t* installed;
  const wchar_t* required;
  bool atLeast;
};

// Worked example: "9.10" vs "9.9" compares 9=9 then 10>9, so true. "1..2" vs "1.0.2" reads the
// empty middle piece as 0, making them equal. The last rows use digit strings too long for any
// integer type, plus one value one above the largest 32-bit unsigned number.
const VersionCase kVersionCases[] = {
    {L"1.2.3", L"1.2.3.0", false},  // the shorter one is not at least the longer one
    {L"1.2.3.0", L"1.2.3", true},
    {L"14.38.33135.0", L"14.38.33135.0", true},
    {L"10.0", L"9.9", true},  // numbers, not texts
    {L"9.10", L"9.9", true},
    {L"9.9", L"9.10", false},
    {L"01.002", L"1.2", true},
    {L"1.2b", L"1.2", true},  // leading digits only
    {L"1.x", L"1.0", true},   // no digits count as 0
    {L"1..2", L"1.0.2", true},
    {L"", L"", true},
    {L"", L"1", false},
    {L"99999999999999999999999", L"99999999999999999999998", true},  // beyond any integer type
    {L"99999999999999999999998", L"99999999999999999999999", false},
    {L"4294967296", L"4294967295", true},
};

}  // namespace

// Prints both texts on a failure, so the failing row can be told apart from the others.
TEST(VersionAtLeast, ComparesPieceByPieceAsNumbers) {
  for (const VersionCase& c : kVersionCases) {
    EXPECT_EQ(VersionAtLeast(c.installed, c.required), c.atLeast) << testing::PrintToString(std::wstring(c.installed))
                                                                  << " vs " << testing::PrintToString(std::wstring(c.required));
  }
}

// Each subkey below the scratch key holds one shape of the Version value. "long" gets 200 zeros
// appended, and "novalue" has the data under another name.
TEST(RuntimeRegistryCheck, ReadsTheVersionValueOfTheInstallersRegistryView) {
  ScratchRegKey root;
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, root / L"v", L"Version", L"v14.38.33135"));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, root / L"four", L"Version", L"14.38.33135.1"));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, root / L"two", L"Version", L"14.38"));
  ASSERT_TRUE(SetRegDword(HKEY_LOCAL_MACHINE, root / L"dword", L"Version", 14));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, root / L"long", L"Version", L"14.38.33135.0" + std::wstring(200, L'0')));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, root / L"novalue", L"Other", L"14.38.33135.0"));

  // The third argument true is the x86 flag; the log test shows it as "x86:1".
  struct Case {
    std::wstring key;
    const wchar_t* minimum;
    bool current;
  } cases[] = {
      // "v" dropped and ".0" appended: equal to the four-piece minimum.
      {root / L"v", L"14.38.33135.0", true},
      {root / L"v", L"14.38.33136.0", false},
      {root / L"four", L"14.38.33135.0", true},
      {root / L"two", L"14.38.0.0", false},  // only a three-piece version is completed
      {root / L"dword", L"1.0", false},
      {root / L"long", L"1.0", false},  // more than the 256 bytes a version may take
      {root / L"novalue", L"1.0", false},
      {root / L"missing", L"1.0", false},
  };
  // Each case reads HKLM at the given key path; "missing" is never created.
  for (const Case& c : cases) {
    EXPECT_EQ(RuntimeRegistryCurrent(c.key, c.minimum, true), c.current) << testing::PrintToString(c.key);
  }
}

// Both checks read the same key, so only the flag and the minimum differ between the two log
// lines.
TEST(RuntimeRegistryCheck, LogsKeyFlagAndResult) {
  ScratchRegKey root;
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, root / L"vc", L"Version", L"v14.38.33135"));
  LogCapture log;
  EXPECT_TRUE(RuntimeRegistryCurrent(root / L"vc", L"14.38.33135.0", true));
  EXPECT_FALSE(RuntimeRegistryCurrent(root / L"vc", L"15.0.0.0", false));
  EXPECT_EQ(log.messages(), (std::vector<std::wstring>{
                                L"VC Redist Reg check: reg:" + (root / L"vc") + L", x86:1, ret: 1",
                                L"VC Redist Reg check: reg:" + (root / L"vc") + L", x86:0, ret: 0",
                            }));
}

// The process id in the file name keeps concurrent test processes from colliding in the shared
// system folders.
TEST(RuntimeFileCheck, ThirtyTwoBitRuntimesAreReadFromThe32BitSystemFolderOn64BitWindows) {
  const std::wstring name = L"tavo_runtime_" + std::to_wstring(::GetCurrentProcessId()) + L".dll";
  const std::wstring system = SystemFolder(CSIDL_SYSTEM);
  const std::wstring systemX86 = SystemFolder(CSIDL_SYSTEMX86);
  SystemFolderFiles files;
  // The native system folder gets the new runtime; on 64-bit Windows the 32-bit one an old one.
  ASSERT_TRUE(files.copy(BesideTestProgram(L"manifest_runtime_new.dll"), system + L"\\" + name));
  // On 64-bit Windows the 32-bit folder gets the old runtime, so an x86 check that read system32
  // by mistake would see the new one and fail.
  if (Is64BitWindows()) {
    ASSERT_NE(system, systemX86);
    ASSERT_TRUE(files.copy(BesideTestProgram(L"manifest_runtime_old.dll"), systemX86 + L"\\" + name));
  }

  // Capture starts after the files are in place, so only the check lines are compared below.
  LogCapture log;
  if (Is64BitWindows()) {
    EXPECT_TRUE(RuntimeFileCurrent(true, name, L"1.2.3.4"));
    EXPECT_FALSE(RuntimeFileCurrent(true, name, L"1.2.3.5"));
  } else {
    // On 32-bit Windows the x86 check reads the native folder, which holds the new runtime.
    EXPECT_TRUE(RuntimeFileCurrent(true, name, L"14.38.33135.0"));
  }
  // A 64-bit runtime is read from the native folder although this process is redirected.
  EXPECT_TRUE(RuntimeFileCurrent(false, name, L"14.38.33135.0"));
  // From these two expectations the new runtime's version meets 14.38.33135.0 but not
  // 14.38.33135.1.
  EXPECT_FALSE(RuntimeFileCurrent(false, name, L"14.38.33135.1"));

  // Each log line names the folder actually read: the 32-bit folder for x86 checks on 64-bit
  // Windows, the native one otherwise.
  std::vector<std::wstring> expected;
  if (Is64BitWindows()) {
    expected.push_back(L"VC Redist Reg check: folder:" + systemX86 + L", filename:" + name + L", x86:1, ret: 1");
    expected.push_back(L"VC Redist Reg check: folder:" + systemX86 + L", filename:" + name + L", x86:1, ret: 0");
  } else {
    expected.push_back(L"VC Redist Reg check: folder:" + system + L", filename:" + name + L", x86:1, ret: 1");
  }
  expected.push_back(L"VC Redist Reg check: folder:" + system + L", filename:" + name + L", x86:0, ret: 1");
  expected.push_back(L"VC Redist Reg check: folder:" + system + L", filename:" + name + L", x86:0, ret: 0");
  EXPECT_EQ(log.messages(), expected);
}

// Files that exist but hold plain bytes have no version resource to read.
TEST(RuntimeFileCheck, MissingFileOrVersionResourceIsNotCurrent) {
  const std::wstring name = L"tavo_noversion_" + std::to_wstring(::GetCurrentProcessId()) + L".dll";
  SystemFolderFiles files;
  ASSERT_TRUE(files.write(SystemFolder(CSIDL_SYSTEM) + L"\\" + name, "not a program"));
  ASSERT_TRUE(files.write(SystemFolder(CSIDL_SYSTEMX86) + L"\\" + name, "not a program"));
  // A minimum of "0.0" is met by any readable version, so false here can come only from the
  // missing resource or file.
  EXPECT_FALSE(RuntimeFileCurrent(true, name, L"0.0"));
  EXPECT_FALSE(RuntimeFileCurrent(false, name, L"0.0"));
  EXPECT_FALSE(RuntimeFileCurrent(true, L"tavo_missing_runtime.dll", L"0.0"));
}

// Release values of three kinds under scratch keys: a DWORD, the same number as a string, and a
// key without Release.
TEST(DotNetCheck, ComparesTheReleaseNumber) {
  ScratchRegKey root;
  ASSERT_TRUE(SetRegDword(HKEY_LOCAL_MACHINE, root / L"full", L"Release", 461808));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, root / L"text", L"Release", L"461808"));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, root / L"none", L"Version", L"4.7.2"));
  struct Case {
    std::wstring key;
    const wchar_t* minimum;
    bool current;
  } cases[] = {
      {root / L"full", L"461808", true},
      {root / L"full", L"378389", true},
      {root / L"full", L"461809", false},
      {root / L"full", L"not a number", false},
      {root / L"full", L" 461808 ", true},
      // Not a release number: never read by its leading digits, which every framework meets.
      {root / L"full", L"4.8", false},
      {root / L"full", L"378389x", false},
      {root / L"full", L"-1", false},
      {root / L"full", L"", false},
      {root / L"text", L"1", false},  // not a DWORD
      {root / L"none", L"1", false},  // no "Release": the framework is installed
      {root / L"missing", L"1", false},
  };
  // The log stays empty across every case, including the failures: DotNetCurrent writes nothing.
  LogCapture log;
  for (const Case& c : cases) {
    EXPECT_EQ(DotNetCurrent(c.key, c.minimum), c.current)
        << testing::PrintToString(c.key) << " minimum " << testing::PrintToString(c.minimum);
  }
  EXPECT_TRUE(log.records().empty());
}

// GetSystemWow64DirectoryW returns 0 on 32-bit Windows, which has no such folder, so its result is
// the independent reference here.
TEST(WindowsChecks, SixtyFourBitTestAgreesWithTheSystemFolders) {
  wchar_t folder[MAX_PATH];
  bool hasWow64Folder = ::GetSystemWow64DirectoryW(folder, MAX_PATH) != 0;
  EXPECT_EQ(Is64BitWindows(), hasWow64Folder);
}

// A fresh process per Windows version, as Wine emulates it for one program.
TEST(WindowsChecks, VersionTextAndMinimumFollowTheEmulatedWindows) {
  // The per-program Wine key sets the Windows version the probe sees. It takes effect only in a
  // newly started process.
  const std::wstring probe = BesideTestProgram(L"manifest_version_probe.exe");
  const std::wstring appKey = L"Software\\Wine\\AppDefaults\\manifest_version_probe.exe";
  ScratchDir dir;
  struct Case {
    const wchar_t* wineVersion;
    const wchar_t* expected;  // text, at least 7 SP1, at least 7 SP2
  } cases[] = {
      {L"win10", L"10\n1\n1\n"}, {L"win81", L"8.1\n1\n1\n"}, {L"win8", L"8\n1\n1\n"},
      {L"win7", L"7\n1\n0\n"},   {L"vista", L"6\n0\n0\n"},   {L"winxp", L"6\n0\n0\n"},
  };
  // Each case sets the emulated version, runs the probe with its output path, and compares the
  // UTF-16 text the probe wrote.
  for (const Case& c : cases) {
    ASSERT_TRUE(SetRegString(HKEY_CURRENT_USER, appKey, L"Version", c.wineVersion));
    std::wstring out = dir / (std::wstring(c.wineVersion) + L".txt");
    testing_support::RunOptions options;
    options.exe = probe;
    options.timeoutMs = 20000;
    testing_support::RunResult result = testing_support::RunProgram({out}, options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(testing_support::ReadUtf16File(out), c.expected) << c.wineVersion;
  }
  ::RegDeleteTreeW(HKEY_CURRENT_USER, appKey.c_str());
  ::RegDeleteKeyW(HKEY_CURRENT_USER, appKey.c_str());
}

// Wine's WMI lists exactly one made-up update, KB1234567; the query path is the real one.
TEST(HotfixQuery, FindsAnUpdateByItsExactIdentifier) {
  {
    // A Wine server that has not yet seen the prefix's registrations cannot create the locator.
    ScopedCom com;
    // Creating the locator only tests whether the class is registered; it is released at the end
    // of this block, inside the COM scope.
    ComPtr<IUnknown> locator;
    const CLSID wbemLocator = {0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
    HRESULT hr = ::CoCreateInstance(wbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, locator.receiveVoid());
    // Only a missing registration skips the test; any other failure goes on to the real checks.
    if (hr == REGDB_E_CLASSNOTREG) GTEST_SKIP() << "WMI is not registered in this Wine prefix (yet)";
  }
  // Matching is exact and case-sensitive: the lowercase form, another identifier and the empty
  // text all miss.
  EXPECT_TRUE(HotfixInstalled(L"KB1234567"));
  EXPECT_FALSE(HotfixInstalled(L"kb1234567"));
  EXPECT_FALSE(HotfixInstalled(L"KB2919355"));
  EXPECT_FALSE(HotfixInstalled(L""));
}
