// The installer is usually started from a Downloads folder, where anything may lie beside it:
// a DLL there named like a system DLL must never be loaded into the elevated process.
#include <gtest/gtest.h>

#include <windows.h>

#include "common/TextConvert.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

// The system DLLs the installer uses that are not KnownDLLs, each the name of a planted copy.
// Three more cannot be planted under Wine: its own system DLLs load them behind the installer's
// back with the ordinary search order, which starts beside the exe (version.dll for advapi32 at
// start-up; crypt32.dll and, through it, bcrypt.dll when winhttp delay-loads crypt32). Windows
// resolves those from the system folder. The installer's own loads of all eight ask for the
// system folder only; the control program shows a planted version.dll being taken otherwise.
const wchar_t* const kPlantedNames[] = {L"wininet.dll", L"winhttp.dll", L"comctl32.dll", L"gdiplus.dll",
                                        L"wtsapi32.dll"};

const wchar_t kControlExe[] = L"tavo-planted-control.exe";
const wchar_t kInstallerExe[] = L"tavo-planted-installer.exe";

// Wine takes its own copy of a system DLL before any other unless told to prefer a native one.
// For the two programs of this test (by their unique file names) it is told to, for every planted
// name, so that it looks for them the way Windows does; the settings go when the test ends.
class PreferNativeDlls {
 public:
  PreferNativeDlls() {
    Prefer(kControlExe, L"version.dll");
    for (const wchar_t* dll : kPlantedNames) Prefer(kInstallerExe, dll);
  }
  ~PreferNativeDlls() {
    for (const wchar_t* exe : {kControlExe, kInstallerExe}) {
      RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Wine\\AppDefaults\\" + std::wstring(exe)).c_str());
    }
  }

 private:
  static void Prefer(const wchar_t* exe, const wchar_t* dll) {
    std::wstring key = L"Software\\Wine\\AppDefaults\\" + std::wstring(exe) + L"\\DllOverrides";
    std::wstring name(dll, wcslen(dll) - 4);  // without ".dll"
    const wchar_t value[] = L"native,builtin";
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_SZ, value, sizeof(value));
  }
};

std::vector<std::wstring> Markers(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + L"\\*.loaded").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.push_back(found.cFileName);
  while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

bool Copy(const std::wstring& from, const std::wstring& to) { return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE; }

TEST(PlantedDllTest, DllsBesideTheInstallerAreNeverLoaded) {
  ScratchDir downloads(L"downloads");
  ScratchDir markers(L"markers");
  ScratchDir temp(L"temp");
  PreferNativeDlls preferNative;
  const std::wstring planted = BuildPath(L"tests\\e2e\\planted.dll");

  // The fixture works: a program that imports version.dll the usual way takes the planted one.
  ASSERT_TRUE(Copy(BuildPath(L"tests\\e2e\\planted-dll-control.exe"), downloads / kControlExe));
  ASSERT_TRUE(Copy(planted, downloads / L"version.dll"));
  RunOptions control;
  control.exe = downloads / kControlExe;
  control.env[L"TAVO_PLANTED_MARKER"] = markers.path();
  ASSERT_TRUE(RunProgram({}, control).started);
  const std::vector<std::wstring> controlMarkers = Markers(markers.path());
  if (controlMarkers.empty()) GTEST_SKIP() << "this loader never takes a DLL from beside the exe";
  ASSERT_TRUE(DeleteFileW((markers / controlMarkers[0]).c_str()));

  // The installer beside every planted name: a silent run that reaches the network (a closed
  // loopback port) and ends with its usual failure, not with a missing-DLL exit.
  ASSERT_TRUE(Copy(InstallerExePath(), downloads / kInstallerExe));
  for (const wchar_t* name : kPlantedNames) ASSERT_TRUE(Copy(planted, downloads / name));
  RunOptions installer;
  installer.exe = downloads / kInstallerExe;
  installer.tempDir = temp.path();
  installer.env[L"TAVO_PLANTED_MARKER"] = markers.path();
  installer.env[L"TAVO_ACCOUNT_ORIGIN"] = L"http://127.0.0.1:9";
  RunResult run = RunProgram({L"/silent", L"/installid", L"e2e_planted"}, installer);
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(0xFFFFFFFFu, run.exitCode);
  for (const std::wstring& marker : Markers(markers.path())) ADD_FAILURE() << "loaded: " << WideToUtf8(marker);
  const std::wstring log = ReadInstallerLog(temp.path(), L"e2e_planted");
  EXPECT_EQ(std::wstring::npos, log.find(L"cannot be loaded from the system folder"));
}

}  // namespace
