// The real installer replacing itself under Wine, against the loopback account server: the
// update check's answers, the archive download, its verification and unpacking, the start of
// the new installer (which the tests then end), and the failures that start nothing.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <functional>
#include <memory>

#include "DriverTestSupport.h"
#include "common/StringUtil.h"
#include "net/NetTestSupport.h"
#include "resources/resource.h"
#include "system/FileHelpers.h"

using namespace testing_support;
using driver_test::EndProcessesBelow;
using driver_test::ProcessesBelow;
using nettest::json;
using nettest::TestServer;

namespace {

const wchar_t kMainWindowTitle[] = L"Tavo Installer 3.0.3.17";
const wchar_t kMessageCaption[] = L"Tavo Installer";
// Start writes the archive under this path in the served folder, pins any failure routes to it,
// and ArchiveRequests counts requests for it.
const char kArchiveRoute[] = "/files/TavoInstaller.zip";
// The tail the relaunched installer's command line must end with; the leading space keeps it from
// matching inside a longer word, and zbtq2 is the install id that WorkFolder and Logs use by
// default.
const std::string kRelaunchSwitches = " /noselfupdate /installid zbtq2 /nomutexcheck";

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// Each UTF-16 unit is converted to one char, so this is only meant for ASCII text such as version
// numbers and log lines.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

template <typename F>
bool WaitUntil(F predicate, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  // The predicate is tried before any sleep, so a condition that already holds returns true at
  // once; otherwise it is tried about every 100 ms, so 10000 ms means roughly 100 tries before
  // giving up.
  while (!predicate()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(100);
  }
  return true;
}

// A SHA-256 computed independently of the installer (CryptoAPI), lower-case hexadecimal.
std::string Sha256Of(const std::string& bytes) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  std::string text;
  // On any CryptoAPI failure the result stays empty, and InstallerEntry then leaves the sha256
  // field out entirely.
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return text;
  if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
    // 32 bytes is the size of a SHA-256 digest, so the text is always 64 characters when hashing
    // succeeds.
    BYTE digest[32];
    DWORD size = sizeof(digest);
    if (CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
      for (BYTE b : digest) {
        // The high nibble comes first, so a byte 0x3f becomes "3f".
        text += "0123456789abcdef"[b >> 4];
        text += "0123456789abcdef"[b & 15];
      }
    }
    // The hash is destroyed before the provider it was created from is released.
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  return text;
}

// Puts a stand-in for the installed copy of the installer in place for one test and restores
// what was there afterwards.
class InstalledCopy {
 public:
  // folder_ is declared before path_, so it is already set when path_ is built from it.
  InstalledCopy() : folder_(InstallerFolder()), path_(folder_ + L"\\TavoInstaller.exe") {
    // Whatever was installed before is kept in memory so the destructor can put it back byte for
    // byte.
    existed_ = FileExistsW(path_);
    if (existed_) saved_ = ReadFileBytes(path_);
    CreateFolders(folder_);
    WriteFileBytes(path_, kStandIn);
  }
  ~InstalledCopy() {
    // A relaunched installer runs from here and would hold the file (and its install id).
    EndProcessesBelow(folder_);
    if (existed_) {
      WriteFileBytes(path_, saved_);
    } else {
      // Without an earlier copy the file and folder are removed; RemoveDirectoryW fails and leaves
      // the folder if anything else is in it.
      DeleteFileW(path_.c_str());
      RemoveDirectoryW(folder_.c_str());
    }
  }
  std::string Bytes() const { return ReadFileBytes(path_); }
  // Compared with Bytes() to prove that a failed or skipped update left the installed copy alone.
  static constexpr const char* kStandIn = "the installed copy before the update";

 private:
  std::wstring folder_;
  std::wstring path_;
  bool existed_ = false;
  std::string saved_;
};

// One test's account server, archive folder and private %TEMP%. Every process a run starts
// from the working folder is ended when the object goes.
struct UpdateServer {
  // Members are built in this order and destroyed in reverse: server, then files, then temp.
  ScratchDir temp{L"temp"};
  ScratchDir files{L"files"};
  std::unique_ptr<TestServer> server;

  // The destructor body runs before any member is destroyed, so processes started under temp end
  // while the server and folders still exist.
  ~UpdateServer() { EndProcessesBelow(temp.path()); }

  // Serves `archive` (bytes) as the update archive and `answer` to the update check, after the
  // answers of `archiveFailures` (routes for the archive's path).
  bool Start(const std::string& archive, const json& answer, const json& archiveFailures = json::array()) {
    // The archive is on disk before the server starts, so the first request for it can already be
    // answered.
    WriteFileBytes(files / L"TavoInstaller.zip", archive);
    TestServer::Options options;
    options.root = files.path();
    // The update check always gets the fixed body of `answer`; the archive itself is served from
    // the files folder.
    options.routes = json::array({{{"path", "/api/update/check"}, {"body", answer.dump()},
                                   {"content_type", "application/json"}}});
    // Each route is a copy, so the caller's json is not changed; with {"status":404,"times":1} the
    // first archive request gets 404 and a later one gets the file, as the retry test counts.
    for (json route : archiveFailures) {
      route["path"] = kArchiveRoute;
      options.routes.push_back(route);
    }
    server = std::make_unique<TestServer>(options);
    // A false result leaves startError() with the reason, which the tests print on failure.
    return server->ok();
  }
  RunOptions Options() const {
    RunOptions options;
    options.tempDir = temp.path();
    // The server's base URL becomes the account origin the installer talks to.
    options.env[L"TAVO_ACCOUNT_ORIGIN"] = server->Url(L"");
    options.timeoutMs = 120000;
    return options;
  }
  // The folder under the private %TEMP% where a relaunched installer runs; ExpectRelaunch looks
  // for processes below it.
  std::wstring WorkFolder(const std::wstring& id = L"zbtq2") const { return temp / (L"TavoInstaller\\" + id); }
  // Every log of the runs in this %TEMP%, concatenated.
  std::wstring Logs(const std::wstring& id = L"zbtq2") const {
    std::wstring text;
    // Logs are read again on every call, so the text includes lines written since the last call.
    for (const std::wstring& file : InstallerLogFiles(temp.path(), id)) text += ReadUtf16File(file);
    return text;
  }
  bool WaitForLog(const std::wstring& line, DWORD timeoutMs = 60000) const {
    // Every poll rereads and concatenates all logs, so a line is found no matter which run or log
    // file wrote it.
    return WaitUntil([&] { return Contains(Logs(), line); }, timeoutMs);
  }
  // Counts are of requests recorded since the server started or since ClearRequests.
  size_t ArchiveRequests() { return server->RequestsFor(kArchiveRoute).size(); }
  size_t CheckRequests() { return server->RequestsFor("/api/update/check").size(); }
};

// An update-check answer with one installer entry.
json Answer(const json& entry) { return {{"code", 0}, {"result", json::array({entry})}}; }

// isForce is true in every entry made here; cases that need another app id or a minversion change
// or build the json themselves.
json InstallerEntry(const std::wstring& version, const std::string& sha256 = std::string()) {
  json entry = {{"appid", "0"}, {"isForce", true}, {"version", Narrow(version)},
                {"url", std::string("http://127.0.0.1:{http_port}") + kArchiveRoute}};
  // An empty hash leaves the field out, giving an offer with no sha256 to check.
  if (!sha256.empty()) entry["sha256"] = sha256;
  return entry;
}

std::string UpdateArchive() { return ReadFileBytes(BuildPath(L"tests\\e2e\\selfupdate\\update.zip")); }
std::string SameVersionArchive() { return ReadFileBytes(BuildPath(L"tests\\e2e\\selfupdate\\same.zip")); }
std::string UpdateExe() { return ReadFileBytes(BuildPath(L"tests\\e2e\\update-build\\TavoInstaller.exe")); }

// The first line of the relaunched installer's log (its command line), empty until it wrote it.
std::wstring RelaunchedCommandLine(const UpdateServer& run) {
  // All logs in %TEMP% are searched regardless of install id, and the relaunched one is told apart
  // by /noselfupdate in its first line.
  for (const std::wstring& file : InstallerLogFiles(run.temp.path())) {
    std::wstring text = ReadUtf16File(file);
    // Without a newline, find gives npos and substr returns the whole text.
    std::wstring first = text.substr(0, text.find(L'\n'));
    if (Contains(first, L"/noselfupdate")) return first;
  }
  return {};
}

// Waits for the first installer to end and for the one it started to log its command line.
void ExpectRelaunch(RunningProgram& first, UpdateServer& run) {
  RunResult ended = first.Wait(90000);
  EXPECT_FALSE(ended.timedOut) << "the first installer ends once the new one runs";
  std::wstring commandLine;
  // The assignment inside the predicate keeps the last line read, so the checks below use what was
  // found.
  EXPECT_TRUE(WaitUntil([&] { return !(commandLine = RelaunchedCommandLine(run)).empty(); }, 60000));
  std::string line = Narrow(commandLine);
  // The tail has 45 characters; for a shorter line, say 20 characters, min gives 20, substr starts
  // at 0 and the whole line is compared, so a mismatch is reported instead of substr throwing.
  EXPECT_EQ(kRelaunchSwitches, line.substr(line.size() - std::min(line.size(), kRelaunchSwitches.size())));
  EXPECT_FALSE(ProcessesBelow(run.WorkFolder()).empty()) << "the new installer runs from the working folder";
}

// The entry has no isForce and a minversion equal to the running version, which the log still
// treats as lower than minversion.
TEST(SelfUpdateTest, EqualVersionUpdatesAndTheNewInstallerGetsTheSwitches) {
  InstalledCopy installed;
  UpdateServer run;
  json entry = {{"appid", "0"}, {"minversion", "3.0.3.17"}, {"version", "3.0.3.17"},
                {"url", std::string("http://127.0.0.1:{http_port}") + kArchiveRoute}};
  ASSERT_TRUE(run.Start(SameVersionArchive(), Answer(entry))) << run.server->startError();

  RunningProgram first({}, run.Options());
  ExpectRelaunch(first, run);
  // The installed copy ends up byte for byte equal to the installer under test.
  EXPECT_EQ(ReadFileBytes(InstallerExePath()), installed.Bytes()) << "the installed copy is replaced";
  EXPECT_EQ(1u, run.ArchiveRequests());
  std::wstring log = run.Logs();
  EXPECT_TRUE(Contains(log, L"] Info Start Update Check - url: " + run.server->Url(L"/api/update/check") + L"\n"));
  EXPECT_TRUE(Contains(log, L"] Info Update Check Done, the current version is lower than minversion, update it.\n"));
  EXPECT_TRUE(Contains(log, L"] Debug Download self Succ.\r\n"));
  // No sha256 is offered here, so the archive is used without verification and the log says so.
  EXPECT_TRUE(Contains(log, L"the update archive is unverified"));
}

TEST(SelfUpdateTest, VerifiedUpdateStartsAndASecondRunStartsTheDownloadedInstallerAtOnce) {
  InstalledCopy installed;
  UpdateServer run;
  std::string archive = UpdateArchive();
  // The offered hash is taken from the very bytes the server sends, so verification succeeds.
  ASSERT_TRUE(run.Start(archive, Answer(InstallerEntry(TAVO_TEST_UPDATE_VERSION, Sha256Of(archive)))));

  RunningProgram first({}, run.Options());
  ExpectRelaunch(first, run);
  EXPECT_EQ(UpdateExe(), installed.Bytes());
  EXPECT_TRUE(Contains(run.Logs(), L"] Info Update Check Done, It is force update, update it.\n"));
  EXPECT_TRUE(Contains(run.Logs(), L"The update archive matches its sha256."));
  // The relaunched installer is ended so that the second run starts with no other installer
  // running.
  EndProcessesBelow(run.temp.path());

  // The unpacked installer is still there: started again without a download.
  for (const std::wstring& file : InstallerLogFiles(run.temp.path())) DeleteFileW(file.c_str());
  // Counts are reset so that zero archive requests shows the unpacked installer was reused without
  // a download.
  run.server->ClearRequests();
  RunningProgram second({}, run.Options());
  ExpectRelaunch(second, run);
  EXPECT_TRUE(Contains(run.Logs(), L"] Info Update Check Done, the latest version file has been downloaded, run it\n"));
  EXPECT_EQ(0u, run.ArchiveRequests());
  EXPECT_EQ(1u, run.CheckRequests());
}

TEST(SelfUpdateTest, FailedDownloadAsksAndARetryUpdates) {
  InstalledCopy installed;
  UpdateServer run;
  std::string archive = UpdateArchive();
  ASSERT_TRUE(run.Start(archive, Answer(InstallerEntry(TAVO_TEST_UPDATE_VERSION, Sha256Of(archive))),
                        json::array({{{"status", 404}, {"times", 1}}})));
  RunningProgram first({}, run.Options());
  HWND box = first.WaitForWindow(kMessageCaption, 60000);
  ASSERT_NE(nullptr, box);
  EXPECT_EQ(L"Tavo Installation has failed to download the latest version. Please check your Internet connection "
            L"and try again.",
            MessageBoxText(box));
  EXPECT_TRUE(Contains(run.Logs(), L"] Debug Download self Failed.\r\n"));
  EXPECT_TRUE(Contains(run.Logs(), L"] Debug Self update failure status: 404\n"));
  EXPECT_EQ(InstalledCopy::kStandIn, installed.Bytes());

  // OK on this box is the retry; ExpectRelaunch then sees the update finish.
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ExpectRelaunch(first, run);
  // One request answered with 404 and one that delivered the archive.
  EXPECT_EQ(2u, run.ArchiveRequests());
  EXPECT_EQ(UpdateExe(), installed.Bytes());
  EXPECT_TRUE(Contains(run.Logs(), L"] Debug Handling Download self update Failed - User try again.\r\n"));
}

TEST(SelfUpdateTest, ChecksWithoutAnApplicableUpdateGoOnToTheWelcomeScreen) {
  struct Case {
    const char* name;
    json answer;
    std::wstring installId;
    const wchar_t* logLine;  // logged by the check
  };
  json forcedLower = InstallerEntry(L"3.0.3.16");
  json otherApp = InstallerEntry(L"9.0.0.0");
  // A different app id, and below a numeric 0 instead of the string "0": neither entry is taken as
  // an update.
  otherApp["appid"] = "1";
  json numericApp = InstallerEntry(L"9.0.0.0");
  numericApp["appid"] = 0;
  const Case cases[] = {
      {"forced, lower version", Answer(forcedLower), L"zbtq2", L"] Info Update Check Done, It is force update, update it.\n"},
      {"other app ids", {{"result", json::array({otherApp, numericApp})}}, L"zbtq2", L"] Debug Checking self update Succ.\r\n"},
      {"VL install id", Answer(InstallerEntry(L"9.0.0.0")), L"zbtq2VL", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstalledCopy installed;
    UpdateServer run;
    ASSERT_TRUE(run.Start(UpdateArchive(), c.answer));
    RunningProgram installer({L"/installid", c.installId}, run.Options());
    HWND window = installer.WaitForWindow(kMainWindowTitle, 60000);
    ASSERT_NE(nullptr, window);
    if (c.logLine) {
      // The check's own success line is awaited first, so the case's line is looked for only after
      // the check finished logging.
      EXPECT_TRUE(WaitUntil([&] { return Contains(run.Logs(c.installId), L"] Debug Checking self update Succ.\r\n"); }, 60000));
      EXPECT_TRUE(Contains(run.Logs(c.installId), c.logLine));
    }
    // The welcome screen with its main button, not the checking screen.
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(GetDlgItem(window, IDC_MAIN_BUTTON)) != FALSE; }, 10000));
    CloseInstallerWindow(installer, window);
    EXPECT_FALSE(installer.Wait(30000).timedOut);
    // One check request when the check ran, none for the VL install id.
    EXPECT_EQ(c.logLine ? 1u : 0u, run.CheckRequests());
    EXPECT_EQ(c.logLine != nullptr, Contains(run.Logs(c.installId), L"Start Update Check"));
    EXPECT_EQ(0u, run.ArchiveRequests());
    EXPECT_EQ(InstalledCopy::kStandIn, installed.Bytes());
  }
}

TEST(SelfUpdateTest, AutomaticStartWaitsForTheCheck) {
  UpdateServer run;
  // The archive is empty and the offer is lower, so the check ends without an update.
  ASSERT_TRUE(run.Start(std::string(), Answer(InstallerEntry(L"3.0.3.16"))));
  RunningProgram installer({L"/accepteula"}, run.Options());
  // No manifest is served: the started installation asks about it, which shows that it started.
  HWND box = installer.WaitForWindow(kMessageCaption, 90000);
  ASSERT_NE(nullptr, box);
  std::wstring log = run.Logs();
  size_t checked = log.find(L"] Debug Checking self update Succ.\r\n");
  size_t fetched = log.find(L"Download begin - ini");
  ASSERT_NE(std::wstring::npos, checked);
  ASSERT_NE(std::wstring::npos, fetched);
  // Positions in the concatenated log show that the check succeeded before the manifest download
  // began.
  EXPECT_LT(checked, fetched) << "the installation starts only after the check";
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  HWND window = installer.WaitForWindow(kMainWindowTitle, 10000);
  // Giving up shows the error screen, which closes without a question.
  if (window) {
    WaitUntil([&] { return IsWindowEnabled(window) && IsWindowVisible(GetDlgItem(window, IDC_MAIN_BUTTON)); }, 10000);
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  EXPECT_FALSE(installer.Wait(60000).timedOut);
}

TEST(SelfUpdateTest, NonZeroCodeFailsTheCheckWithItsStatusAndAsksToRetryOrQuit) {
  UpdateServer run;
  // The answer has code 5 and no result, so the check fails although the HTTP status is 200.
  ASSERT_TRUE(run.Start(std::string(), {{"code", 5}}));
  RunningProgram installer({}, run.Options());
  HWND box = installer.WaitForWindow(kMessageCaption, 60000);
  ASSERT_NE(nullptr, box);
  EXPECT_EQ(L"Could not establish an internet connection.", MessageBoxText(box));
  std::wstring log = run.Logs();
  EXPECT_TRUE(Contains(log, L"] Info Request update check, the code is not 0,  response: {\"code\":5}\n"));
  EXPECT_TRUE(Contains(log, L"] Debug Checking self update Failed.\r\n"));
  EXPECT_TRUE(Contains(log, L"] Debug Self update failure status: 200\n"));

  // Retry asks again; giving up ends the run.
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  // The old box must be gone first, or the next wait by caption could find it again.
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }, 10000));
  box = installer.WaitForWindow(kMessageCaption, 60000);
  ASSERT_NE(nullptr, box);
  // The retry made a second check request.
  EXPECT_EQ(2u, run.CheckRequests());
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_FALSE(installer.Wait(30000).timedOut);
  log = run.Logs();
  EXPECT_TRUE(Contains(log, L"] Debug Handling Checking self update Failed - User try again.\r\n"));
  EXPECT_TRUE(Contains(log, L"] Debug Handling Checking self update Failed - User skip.\r\n"));
}

TEST(SelfUpdateTest, UnusableUpdatesStartNothingAndLeaveTheInstalledCopy) {
  const std::string update = UpdateArchive();
  const std::string same = SameVersionArchive();
  struct Case {
    const char* name;
    std::string archive;
    json entry;
    const wchar_t* logLine;
    bool retryPrompt;  // a failed download asks; an unusable archive leaves the screen as it is
  };
  // Bytes that are no zip at all, so unpacking fails.
  std::string corrupt(8192, 'x');
  const Case cases[] = {
      {"corrupt archive", corrupt, InstallerEntry(TAVO_TEST_UPDATE_VERSION), L"cannot be unpacked", false},
      {"sha256 mismatch", update, InstallerEntry(TAVO_TEST_UPDATE_VERSION, std::string(64, '0')),
       L"is not the offered", true},
      {"version mismatch", same, InstallerEntry(TAVO_TEST_UPDATE_VERSION, Sha256Of(same)),
       L"nothing is copied or started", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstalledCopy installed;
    UpdateServer run;
    ASSERT_TRUE(run.Start(c.archive, Answer(c.entry)));
    RunningProgram installer({}, run.Options());
    // The log is printed on failure because each case is recognized only by its line.
    ASSERT_TRUE(run.WaitForLog(c.logLine)) << Narrow(run.Logs());
    if (c.retryPrompt) {
      HWND box = installer.WaitForWindow(kMessageCaption, 60000);
      ASSERT_NE(nullptr, box);
      EXPECT_EQ(L"Tavo Installation has failed to download the latest version. Please check your Internet connection "
                L"and try again.",
                MessageBoxText(box));
      EXPECT_TRUE(Contains(run.Logs(), L"] Debug Download self Failed.\r\n"));
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    } else {
      HWND window = installer.WaitForWindow(kMainWindowTitle, 10000);
      ASSERT_NE(nullptr, window) << "the installer stays on its screen";
      // A hidden main button shows the installer stayed on the checking screen rather than going
      // on to the welcome screen.
      EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, IDC_MAIN_BUTTON)));
      CloseInstallerWindow(installer, window);
    }
    EXPECT_FALSE(installer.Wait(30000).timedOut);
    // No process is left below %TEMP%, so no unpacked installer was started.
    EXPECT_TRUE(ProcessesBelow(run.temp.path()).empty()) << "nothing was started";
    EXPECT_EQ(InstalledCopy::kStandIn, installed.Bytes());
    // Only the corrupt archive gets these checks: the failed unzip of the downloaded file and the
    // fall back to 7zip.
    if (!c.retryPrompt && c.archive == corrupt) {
      EXPECT_TRUE(Contains(run.Logs(), L"] Info unzip Failed, ErrorCode=-1, File:" + run.WorkFolder() + L"\\TavoInstaller.zip\n"));
      EXPECT_TRUE(Contains(run.Logs(), L"] Info Try 7zip\n"));
    }
  }
}

}  // namespace
