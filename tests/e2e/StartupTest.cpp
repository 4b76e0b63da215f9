// The real TavoInstaller.exe under Wine: early ends, exit codes, the single-instance rule, the
// relaunch of uninstall runs, the log file and the clipboard hand-off.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <regex>

#include "support/TestSupport.h"

using namespace testing_support;

namespace {

// The main window's title as the waits below look it up by exact text; a change to the shown
// version string makes every window wait here fail.
const wchar_t kMainWindowTitle[] = L"Tavo Installer 3.0.3.17";
const wchar_t kMessageCaption[] = L"Tavo Installer";
// Exit codes come back as DWORD, so a process that returns -1 is compared against its unsigned bit
// pattern.
constexpr DWORD kFailed = 0xFFFFFFFF;  // exit code -1

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// Polls until `predicate` holds or `timeoutMs` passes.
template <typename F>
bool WaitUntil(F predicate, DWORD timeoutMs) {
  // The unsigned subtraction in the loop keeps the elapsed time right even when the 32-bit tick
  // count wraps during a wait.
  DWORD start = GetTickCount();
  while (!predicate()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(50);
  }
  return true;
}

// True while a process runs the program at `path`.
bool ProgramRuns(const std::wstring& path) {
  // Walks every process in a snapshot and compares each image path case-insensitively with `path`;
  // the loop stops at the first match.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    // Processes that cannot be opened for a limited query are skipped, so they never count as a
    // match.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (!process) continue;
    wchar_t image[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (QueryFullProcessImageNameW(process, 0, image, &size)) found = _wcsicmp(image, path.c_str()) == 0;
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

// Posting rather than sending returns at once, so the test does not block inside the message box's
// own dialog loop.
void PressOk(HWND box) { PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

// Each argument line must end before any work: exit code 0, no log in %TEMP% and no relaunch copy
// under TavoUnInstaller.
TEST(StartupTest, EarlyEndsExitWithZeroAndWriteNoLog) {
  const std::vector<std::vector<std::wstring>> lines = {
      {L"/uninstall"},                   // no target
      {L"/daemon", L"999999"},           // the hub window does not exist
      {L"/daemon", L"0", L"/silent"},    // no hub window at all
  };
  for (const auto& args : lines) {
    // A fresh scratch folder per line, so a log or copy left by one line cannot pass or fail the
    // next.
    ScratchDir temp;
    RunOptions options;
    options.tempDir = temp.path();
    RunResult r = RunProgram(args, options);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode) << args[0].c_str();
    EXPECT_TRUE(InstallerLogFiles(temp.path()).empty());
    EXPECT_FALSE(FileExistsW(temp / L"TavoUnInstaller\\TavoInstaller.exe")) << "no relaunch copy";
  }
}

// Two identical silent runs share one %TEMP%, so the second must pick a log name that does not
// overwrite the first.
TEST(StartupTest, SilentRunWritesItsLogAndFailsWithNothingInstalled) {
  ScratchDir temp;
  RunOptions options;
  options.tempDir = temp.path();
  RunResult first = RunProgram({L"/silent", L"/installid", L"e2e_silent"}, options);
  RunResult second = RunProgram({L"/silent", L"/installid", L"e2e_silent"}, options);
  EXPECT_EQ(kFailed, first.exitCode);
  EXPECT_EQ(kFailed, second.exitCode);

  auto logs = InstallerLogFiles(temp.path(), L"e2e_silent");
  // Exactly two logs prove the second run wrote a new file instead of reusing the first.
  ASSERT_EQ(2u, logs.size());
  // "x-1.Log" sorts before "x.Log": put the plain name first.
  if (Contains(logs[0], L"-1.Log")) std::swap(logs[0], logs[1]);
  // Same minute: "<time>.Log" and "<time>-1.Log" (a turn of the minute gives two plain names).
  std::wsmatch m;
  // Group 1 is the time stamp, group 2 the AM/PM part, group 3 the optional "-1": for
  // "...\01_02_03_04-05AM-1.Log" m[1] is "01_02_03_04-05AM" and m[3] matched.
  std::wregex name(LR"(.*\\(\d\d_\d\d_\d\d_\d\d-\d\d(AM|PM))(-1)?\.Log)");
  ASSERT_TRUE(std::regex_match(logs[0], m, name));
  std::wstring firstTime = m[1];
  ASSERT_TRUE(std::regex_match(logs[1], m, name));
  // When the minute turned between the runs, both names are plain and the suffix check is skipped.
  if (m[1] == firstTime) {
    EXPECT_TRUE(m[3].matched) << "second run in the same minute gets -1";
  }

  // The first line starts with "Stub Installer", so an 'S' followed by a zero byte means the text
  // starts at once, with no two-byte mark before it.
  std::string bytes = ReadFileBytes(logs[0]);
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ('S', bytes[0]);
  EXPECT_EQ('\0', bytes[1]) << "UTF-16LE without a byte-order mark";

  std::wstring text = ReadUtf16File(logs[0]);
  // With no newline, find returns npos and substr takes the whole text as the first line.
  std::wstring firstLine = text.substr(0, text.find(L'\n'));
  EXPECT_TRUE(std::regex_match(firstLine, std::wregex(
      LR"(Stub Installer \[\d+\] \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] Debug .*TavoInstaller\.exe.* /silent /installid e2e_silent)")));
  EXPECT_TRUE(Contains(text, L"] Info Installer ID:e2e_silent\n"));
  EXPECT_TRUE(Contains(text, L"] Info SilentMode:1 strInstallPath: UseExtension:1\n"));
  EXPECT_TRUE(Contains(text, L"] Info The parameter /accepteula=yes, automatic install\n"));
}

// The first instance holds the single-instance rule for as long as its window is open; the second
// is refused with a message box; the third skips the check.
TEST(StartupTest, SecondInteractiveStartIsRefusedUnlessMutexCheckIsOff) {
  ScratchDir temp;
  RunOptions options;
  options.tempDir = temp.path();
  RunningProgram first({}, options);
  ASSERT_NE(nullptr, first.WaitForWindow(kMainWindowTitle, 30000)) << "first start shows its window";

  RunningProgram second({}, options);
  HWND box = second.WaitForWindow(kMessageCaption, 30000);
  ASSERT_NE(nullptr, box);
  EXPECT_EQ(L"Another installation process is running at the moment. Please wait until this process is complete "
            L"and try again. A restart of your computer may be necessary first.",
            MessageBoxText(box));
  PressOk(box);
  // Being refused is no failure: the second start exits with 0 once OK is pressed.
  EXPECT_EQ(0u, second.Wait(30000).exitCode);

  RunningProgram third({L"/nomutexcheck"}, options);
  HWND window = third.WaitForWindow(kMainWindowTitle, 30000);
  ASSERT_NE(nullptr, window) << "with /nomutexcheck a second installer runs";
  CloseInstallerWindow(third, window);
  // Closing the window before anything was installed ends the run with -1.
  EXPECT_EQ(kFailed, third.Wait(30000).exitCode);

  // The first window is already known to be up, so a short wait is enough to get its handle again.
  CloseInstallerWindow(first, first.WaitForWindow(kMainWindowTitle, 1000));
  EXPECT_EQ(kFailed, first.Wait(30000).exitCode);
}

// An uninstall run copies itself to %TEMP%\TavoUnInstaller, starts the copy and returns the copy's
// exit code.
TEST(StartupTest, UninstallRunRelaunchesFromTemporaryCopy) {
  ScratchDir temp;
  RunOptions options;
  options.tempDir = temp.path();
  RunResult r = RunProgram({L"/silent", L"/uninstall", L"Tavo Video Studio"}, options);
  EXPECT_EQ(kFailed, r.exitCode) << "the first process passes on the copy's code: nothing was there to remove";
  std::wstring copy = temp / L"TavoUnInstaller\\TavoInstaller.exe";
  EXPECT_TRUE(FileExistsW(copy));
  // The copy must be byte for byte the program that was started.
  EXPECT_EQ(ReadFileBytes(InstallerExePath()), ReadFileBytes(copy));

  // The copy writes the run's log with the original command line.
  std::wstring log;
  // The log is read again every 50 ms, for up to 30 s, until it holds the installer ID line.
  EXPECT_TRUE(WaitUntil([&] {
    log = ReadInstallerLog(temp.path());
    return Contains(log, L"Installer ID:");
  }, 30000));
  // The first log line keeps the original arguments, with the quotes around the product name that
  // contains spaces.
  EXPECT_TRUE(Contains(log.substr(0, log.find(L'\n')), L"/silent /uninstall \"Tavo Video Studio\""));
  // Wait for the copy to end so its folder can be removed.
  EXPECT_TRUE(WaitUntil([&] {
    // An exclusive open with DELETE access fails while the copy still holds its file, so success
    // means the scratch folder can go.
    HANDLE h = CreateFileW(copy.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  }, 30000));
}

// Started from a copy already in the TavoUnInstaller folder, the program does the uninstall itself
// instead of copying again.
TEST(StartupTest, RunFromTheCopyFolderGoesOnWithoutRelaunch) {
  ScratchDir temp;
  std::wstring folder = temp / L"TavoUnInstaller";
  CreateFolders(folder);
  std::wstring copy = folder + L"\\TavoInstaller.exe";
  ASSERT_TRUE(CopyFileW(InstallerExePath().c_str(), copy.c_str(), FALSE));
  RunOptions options;
  options.tempDir = temp.path();
  options.exe = copy;
  RunResult r = RunProgram({L"/silent", L"/uninstall", L"Tavo Video Studio"}, options);
  EXPECT_EQ(kFailed, r.exitCode) << "the copy runs the uninstall itself";
  // A log in %TEMP% shows that this process ran the uninstall rather than handing it on.
  EXPECT_FALSE(InstallerLogFiles(temp.path()).empty());
}

// The two texts differ only in the letter case of the tag; only the upper-case form is taken.
TEST(StartupTest, ClipboardHandoffIsTakenOnlyWithTheRightTag) {
  struct Case {
    const wchar_t* text;
    bool taken;
  } cases[] = {
      {L"{\"howtoTag\":\"3B9BF6C3-8752-40F3-AED8-82BE73905455\",\"appName\":\"Tavo Cut\",\"usecaseId\":\"u7\",\"startApp\":\"yes\"}", true},
      {L"{\"howtoTag\":\"3b9bf6c3-8752-40f3-aed8-82be73905455\",\"appName\":\"Tavo Cut\",\"usecaseId\":\"u7\",\"startApp\":\"yes\"}", false},
  };
  for (const auto& c : cases) {
    ScratchDir temp;
    RunOptions options;
    options.tempDir = temp.path();
    // The clipboard is set before the start, so the installer finds the text while it starts up.
    ASSERT_TRUE(SetClipboardText(c.text));
    RunningProgram run({L"/nomutexcheck"}, options);
    HWND window = run.WaitForWindow(kMainWindowTitle, 30000);
    ASSERT_NE(nullptr, window);
    CloseInstallerWindow(run, window);
    run.Wait(30000);
    std::wstring log = ReadInstallerLog(temp.path());
    EXPECT_EQ(c.taken, Contains(log, L"] Info Get Start Info from how to web, appName: Tavo Cut, usecaseId: u7, startApp: yes.\n"));
    // A taken hand-off is cleared from the clipboard; text that is refused is left exactly as it
    // was.
    EXPECT_EQ(c.taken ? L"" : std::wstring(c.text), GetClipboardText());
  }
}

// Registers a product that depends on the shared component, for the length of a test.
class DependantRegistration {
 public:
  // Writes a value named by the product's folder into the bookkeeping key and a DisplayName into
  // the uninstall entry; sizeof on the wide literal counts its terminating zero, as a REG_SZ byte
  // size must.
  DependantRegistration() {
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kDependants, L"C:\\Program Files\\Tavo\\Video Studio", REG_SZ,
                    L"Tavo Video Studio", sizeof(L"Tavo Video Studio"));
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kEntry, L"DisplayName", REG_SZ, L"Tavo Video Studio",
                    sizeof(L"Tavo Video Studio"));
  }
  // Both trees go when the object leaves its block, so the run after the block sees no dependant.
  ~DependantRegistration() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDependants);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kEntry);
  }
  static constexpr const wchar_t* kDependants = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\tavopack\\0";
  static constexpr const wchar_t* kEntry = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavo Video Studio";
};

TEST(StartupTest, SharedComponentStillInUseIsNotUninstalled) {
  ScratchDir temp;
  RunOptions options;
  options.tempDir = temp.path();
  {
    DependantRegistration dependant;
    // Started without /silent, so the refusal shows up as a message box that the test can read and
    // close.
    RunningProgram run({L"/uninstall", L"Tavo Common"}, options);
    HWND box = run.WaitForWindow(kMessageCaption, 30000);
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(L"Couldn't uninstall Tavo Hub. You still have Tavo applications installed on your computer that require it.",
              MessageBoxText(box));
    PressOk(box);
    EXPECT_EQ(0u, run.Wait(30000).exitCode);
    // The dependant check comes before the relaunch, so no temporary copy exists yet.
    EXPECT_FALSE(FileExistsW(temp / L"TavoUnInstaller\\TavoInstaller.exe")) << "refused before any relaunch";
  }
  // Without the dependant the uninstall goes ahead (relaunched from the copy).
  RunResult r = RunProgram({L"/silent", L"/uninstall", L"Tavo Common"}, options);
  // Without the dependant, the relaunched copy's -1 shows that the run got past the check.
  EXPECT_EQ(kFailed, r.exitCode) << "the copy's code: there was no such product to remove";
  EXPECT_TRUE(FileExistsW(temp / L"TavoUnInstaller\\TavoInstaller.exe"));
  // The relaunched copy ends on its own; the scratch folder goes only after it.
  EXPECT_TRUE(WaitUntil([&] { return !ProgramRuns(temp / L"TavoUnInstaller\\TavoInstaller.exe"); }, 30000));
}

}  // namespace
