// Silent runs of the real installer against the loopback account server: the manifest comes
// from "/api/install/<id>" (or from the local folder), the retry settings from
// "/api/setting/general", and every component is downloaded, resumed or reused, and validated
// by its MD5 before its setup runs.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "DriverTestSupport.h"
#include "resources/resource.h"
#include "manifest/SystemChecks.h"
#include "net/NetTestSupport.h"

using namespace driver_test;
using namespace testing_support;
using nettest::json;
using nettest::TestServer;

namespace {

constexpr DWORD kFailed = 0xFFFFFFFF;

std::wstring Utf8ToWideForTest(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// A setup item of a manifest whose file is served by the test server under /files/<file>.
std::string ManifestItem(const std::string& section, const std::string& file, const std::string& name,
                         const std::string& md5, const std::string& extra = "") {
  return "[" + section + "]\nfilename=" + file + "\nurl=http://127.0.0.1:{http_port}/files/" + file +
         "\nuninstallid=" + name + "\ndisplayname=" + name + "\nmainfile=" + name + ".exe\nparameter=/q\n" +
         (md5.empty() ? "" : "md5=" + md5 + "\n") + extra;
}

// The installer, a folder of setups the server serves, and the server itself.
struct AccountServerRun {
  ScratchDir temp{L"temp"};
  ScratchDir files{L"files"};
  std::string setupBytes;
  std::string setupMd5;
  std::unique_ptr<TestServer> server;
  std::wstring exe = InstallerExePath();
  std::wstring installId = L"zbtq2";
  std::map<std::wstring, std::wstring> env;  // more of the installer's environment

  AccountServerRun() {
    setupBytes = ReadFileBytes(BuildPath(L"tests\\e2e\\fake-setup.exe"));
    setupMd5 = Md5Of(setupBytes);
  }
  // Places a copy of the fake setup under the served folder.
  void Serve(const std::wstring& name) { WriteFileBytes(files / name, setupBytes); }
  bool Start(const json& routes) {
    TestServer::Options options;
    options.root = files.path();
    options.routes = routes;
    server = std::make_unique<TestServer>(options);
    return server->ok();
  }
  std::wstring WorkFolder() const { return temp / (L"TavoInstaller\\" + installId); }
  RunResult Run(std::vector<std::wstring> args, DWORD timeoutMs = 90000) {
    RunOptions options;
    options.exe = exe;
    options.tempDir = temp.path();
    options.timeoutMs = timeoutMs;
    options.env = env;
    options.env[L"TAVO_ACCOUNT_ORIGIN"] = server->Url(L"");
    args.insert(args.begin(), L"/silent");
    return RunProgram(args, options);
  }
  std::wstring Log() const { return ReadInstallerLog(temp.path(), installId); }
  std::vector<json> Gets(const std::string& path) { return server->RequestsFor(path); }
};

std::string WithPort(std::string text, int port) {
  const std::string mark = "{http_port}";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
    text.replace(at, mark.size(), std::to_string(port));
  return text;
}

json ManifestRoute(const std::string& manifest) {
  return {{"prefix", "/api/install/"}, {"body", manifest}};
}

json SettingsRoute(const std::string& body) {
  return {{"path", "/api/setting/general"}, {"body", body}, {"content_type", "application/json"}};
}

size_t Count(const std::wstring& text, const std::wstring& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Seconds between recorded requests, in their order.
std::vector<double> Gaps(const std::vector<json>& requests) {
  std::vector<double> gaps;
  for (size_t i = 1; i < requests.size(); ++i)
    gaps.push_back(requests[i]["time"].get<double>() - requests[i - 1]["time"].get<double>());
  return gaps;
}

std::string Header(const json& request, const std::string& name) {
  for (auto it = request["headers"].begin(); it != request["headers"].end(); ++it)
    if (_stricmp(it.key().c_str(), name.c_str()) == 0) return it.value().get<std::string>();
  return {};
}

// Names of the files and folders directly in `folder`, sorted.
std::vector<std::wstring> Entries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

// Every installer log of the run's working folder, concatenated.
std::wstring AllLogs(const std::wstring& tempDir, const std::wstring& installId) {
  std::wstring text;
  for (const std::wstring& file : InstallerLogFiles(tempDir, installId)) text += ReadUtf16File(file);
  return text;
}

TEST(DownloadRunTest, ManifestComesFromTheAccountServerAndEveryComponentIsValidated) {
  AccountServerRun run;
  run.Serve(L"AlphaSetup.exe");
  // A "-testing.exe" installer asks for the test manifest; the id is cut at its first "_".
  run.exe = run.temp / L"TavoInstaller-testing.exe";
  ASSERT_TRUE(CopyFileW(InstallerExePath().c_str(), run.exe.c_str(), FALSE));
  run.installId = L"zbtq2_campaign7";
  std::string manifest = "[setup]\nproductionname=Tavo Studio\n" +
                         ManifestItem("action_alpha", "AlphaSetup.exe", "Tavo Alpha", run.setupMd5);
  // The manifest comes late, so that the settings answer is surely in before the run ends.
  json manifestRoute = ManifestRoute(manifest);
  manifestRoute["delay_ms"] = 1000;
  ASSERT_TRUE(run.Start({manifestRoute,
                         SettingsRoute("{\"download_retry_numbers\":3,\"download_retry_interval\":5}")}))
      << run.server->startError();

  RunResult r = run.Run({L"/installid", run.installId});
  std::wstring log = run.Log();
  EXPECT_EQ(0u, r.exitCode) << Utf8(log);

  auto manifests = run.Gets("/api/install/zbtq2");
  ASSERT_EQ(1u, manifests.size()) << run.server->Requests().dump(1);
  EXPECT_EQ(std::string(Is64BitWindows() ? "arch=x64&" : "") + "instver=3.0.3.17&test=2",
            manifests[0]["query"].get<std::string>());
  EXPECT_TRUE(FileExistsW(run.WorkFolder() + L"\\TavoInstaller.ini")) << "the whole id names the working folder";

  auto settings = run.Gets("/api/setting/general");
  ASSERT_EQ(1u, settings.size()) << Utf8(log);
  // The test server is strict about the method's case, as standard web servers are: any
  // other spelling than "GET" is answered 400 and the settings would never apply.
  EXPECT_EQ("GET", settings[0]["method"].get<std::string>());
  EXPECT_NE(std::wstring::npos, log.find(L"Retry settings from server: 3 retries, 5 seconds countdown."));

  EXPECT_EQ(1u, run.Gets("/files/AlphaSetup.exe").size());
  EXPECT_NE(std::wstring::npos, log.find(L"] Debug Download begin - ini: " + run.server->Url(L"/api/install/")));
  EXPECT_NE(std::wstring::npos, log.find(L"] Debug Download Succ - ini file.\r\n"));
  EXPECT_NE(std::wstring::npos, log.find(L"] Debug Download begin - File Tavo Alpha.\r\n"));
  EXPECT_NE(std::wstring::npos, log.find(L"] Debug Download Succ - MD5 validated.\r\n"));
  EXPECT_EQ(1u, FakeSetupRuns(run.WorkFolder() + L"\\AlphaSetup.exe").size());
  // The setup that ran goes, and is gone when the run has ended (the last one goes while the run
  // ends).
  EXPECT_FALSE(FileExistsW(run.WorkFolder() + L"\\AlphaSetup.exe"));

  // The machine description opens the installation; a silent run sends no usage statistics.
  for (const wchar_t* line : {L"] Debug OS Version:", L"] Debug Memory Size:", L"] Debug Current User: ",
                              L"] Debug Installer version:", L"] Debug ini file version:", L"] Debug OS CPU Info:",
                              L"] Debug OS GPU Info:", L"Process List====", L"] Debug Thread-Name:",
                              L"Process List End====="})
    EXPECT_NE(std::wstring::npos, log.find(line)) << Utf8(std::wstring(line));
  EXPECT_LT(log.find(L"] Debug OS Version:"), log.find(L"] Debug Download begin - ini: "));
  EXPECT_TRUE(run.Gets("/api/stat").empty());
}

TEST(DownloadRunTest, LocalManifestIsPreferredAndNoSettingsAreAsked) {
  AccountServerRun run;
  run.Serve(L"AlphaSetup.exe");
  ASSERT_TRUE(run.Start({ManifestRoute("[setup]\nproductionname=Wrong\n")})) << run.server->startError();
  run.exe = run.temp / L"TavoInstaller.exe";
  ASSERT_TRUE(CopyFileW(InstallerExePath().c_str(), run.exe.c_str(), FALSE));
  CreateFolders(run.temp / L"TavoInstaller");
  std::string manifest = "[setup]\nproductionname=Tavo Studio\n" +
                         ManifestItem("action_alpha", "AlphaSetup.exe", "Tavo Alpha", run.setupMd5);
  manifest = WithPort(manifest, run.server->httpPort());
  WriteFileBytes(run.temp / L"TavoInstaller\\Offline.ini", manifest);

  RunResult r = run.Run({});
  EXPECT_EQ(0u, r.exitCode) << Utf8(run.Log());
  EXPECT_TRUE(run.Gets("/api/install/zbtq2").empty());
  EXPECT_TRUE(run.Gets("/api/setting/general").empty()) << "a local test run asks no settings";
  EXPECT_EQ(1u, run.Gets("/files/AlphaSetup.exe").size());
  EXPECT_NE(std::wstring::npos, run.Log().find(L"] Debug Local ini file found Succ.\r\n"));
}

TEST(DownloadRunTest, VlRunsAndUnusableSettingsKeepTheDefaults) {
  struct Case {
    const wchar_t* installId;
    std::string settings;
    bool asked;
  };
  const Case cases[] = {
      {L"zbtq2", "{\"download_retry_numbers\":4}", true},
      {L"zbtq2", "{\"download_retry_numbers\":4,\"download_retry_interval\":0}", true},
      {L"tavoVLpro", "{\"download_retry_numbers\":4,\"download_retry_interval\":9}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.installId) + " " + c.settings);
    AccountServerRun run;
    run.installId = c.installId;
    // The manifest comes late, so that a settings answer is surely in before the run ends.
    json manifest = ManifestRoute("[setup]\nproductionname=Tavo Studio\n");
    manifest["delay_ms"] = 1000;
    ASSERT_TRUE(run.Start({manifest, SettingsRoute(c.settings)})) << run.server->startError();
    run.Run({L"/installid", c.installId});
    std::wstring log = run.Log();
    EXPECT_EQ(c.asked ? 1u : 0u, run.Gets("/api/setting/general").size());
    if (c.asked)
      EXPECT_NE(std::wstring::npos, log.find(L"not usable, keeping 10 retries, 30 seconds countdown.")) << Utf8(log);
    EXPECT_EQ(std::wstring::npos, log.find(L"Retry settings from server: ")) << Utf8(log);
  }
}

TEST(DownloadRunTest, CachedFilesAreReusedResumedOrRecreatedAndCorruptDownloadsAreFetchedAgain) {
  AccountServerRun run;
  for (const wchar_t* name : {L"Cached.exe", L"Partial.exe", L"Stale.exe", L"Corrupt.exe", L"Overstated.exe"})
    run.Serve(name);
  std::string size = "size=" + std::to_string(run.setupBytes.size()) + "\n";
  // A manifest that names a larger size than the whole file has.
  std::string overstated = "size=" + std::to_string(run.setupBytes.size() + 4096) + "\n";
  std::string manifest = "[setup]\nproductionname=Tavo Studio\n" +
                         ManifestItem("action_cached", "Cached.exe", "Tavo Cached", run.setupMd5, size) +
                         ManifestItem("action_partial", "Partial.exe", "Tavo Partial", run.setupMd5, size) +
                         ManifestItem("action_stale", "Stale.exe", "Tavo Stale", run.setupMd5, size) +
                         ManifestItem("action_corrupt", "Corrupt.exe", "Tavo Corrupt", run.setupMd5, size) +
                         ManifestItem("action_overstated", "Overstated.exe", "Tavo Overstated", run.setupMd5, overstated);
  std::string corrupt = run.setupBytes;
  corrupt[corrupt.size() / 2] ^= 0x55;
  // The first answer for Corrupt.exe is the same size with one byte changed.
  WriteFileBytes(run.files / L"CorruptFirst.exe", corrupt);
  json once = {{"path", "/files/Corrupt.exe"}, {"times", 1}, {"file", "CorruptFirst.exe"}};
  ASSERT_TRUE(run.Start({ManifestRoute(manifest), once})) << run.server->startError();

  CreateFolders(run.WorkFolder());
  WriteFileBytes(run.WorkFolder() + L"\\Cached.exe", run.setupBytes);
  WriteFileBytes(run.WorkFolder() + L"\\Overstated.exe", run.setupBytes);
  const size_t half = run.setupBytes.size() / 2;
  WriteFileBytes(run.WorkFolder() + L"\\Partial.exe", run.setupBytes.substr(0, half));
  std::string stale = run.setupBytes;
  stale[10] ^= 1;  // as large as the expected size, but wrong
  WriteFileBytes(run.WorkFolder() + L"\\Stale.exe", stale);

  RunResult r = run.Run({});
  std::wstring log = run.Log();
  EXPECT_EQ(0u, r.exitCode) << Utf8(log);

  EXPECT_TRUE(run.Gets("/files/Cached.exe").empty()) << "a cached file with the right MD5 is not fetched";
  EXPECT_NE(std::wstring::npos, log.find(L"Cached.exe exists and MD5 is the same.\r\n"));
  // Shorter than the manifest says, so checked as a partial copy would be, but whole.
  EXPECT_TRUE(run.Gets("/files/Overstated.exe").empty()) << Utf8(log);
  EXPECT_NE(std::wstring::npos, log.find(L"Overstated.exe exists and MD5 is the same.\r\n"));

  auto partial = run.Gets("/files/Partial.exe");
  ASSERT_EQ(1u, partial.size());
  EXPECT_EQ("bytes=" + std::to_string(half) + "-", Header(partial[0], "Range"));
  EXPECT_NE(std::wstring::npos, log.find(L"Partial.exe. Start Position: " + std::to_wstring(half) + L" \r\n"));

  auto staleGets = run.Gets("/files/Stale.exe");
  ASSERT_EQ(1u, staleGets.size());
  EXPECT_EQ("", Header(staleGets[0], "Range")) << "a wrong copy as large as the file is recreated";
  EXPECT_NE(std::wstring::npos, log.find(L"create a new one: " + run.WorkFolder() + L"\\Stale.exe."));

  EXPECT_EQ(2u, run.Gets("/files/Corrupt.exe").size()) << "the corrupt download is fetched again";
  EXPECT_EQ(1u, Count(log, L"] Debug Download Succ - MD5 validate failed.\r\n"));
  EXPECT_EQ(1u, Count(log, L"] Debug Handling Download Valiable Failed - try again.\r\n"));
  EXPECT_EQ(5u, Count(log, L"] Debug Download Succ - MD5 validated.\r\n"));
  // Every download is digested while it arrives: the stale file's, both of the corrupt one's and
  // the resumed one, whose partial copy the cache check digested first. The cached copies are
  // checked before any download.
  EXPECT_EQ(4u, Count(log, L"] Debug MD5 taken while downloading: ")) << Utf8(log);
  // A setup written afresh is held by its writer from its first byte and not read again; the
  // resumed copy (bytes from before this run) and the download with the wrong MD5 are read.
  EXPECT_EQ(2u, Count(log, L"; the file is held by what wrote it since its first byte.\r\n")) << Utf8(log);
  EXPECT_EQ(2u, Count(log, L"; the held file is checked against its seals.\r\n")) << Utf8(log);

  for (const wchar_t* name : {L"Cached.exe", L"Partial.exe", L"Stale.exe", L"Corrupt.exe", L"Overstated.exe"}) {
    std::wstring path = run.WorkFolder() + L"\\" + name;
    EXPECT_EQ(1u, FakeSetupRuns(path).size()) << Utf8(name);
  }
}

TEST(DownloadRunTest, SilentRunsGiveUpAfterThreeTries) {
  struct Case {
    const char* what;
    bool serveFile;
    bool upperCaseDigest;
    const wchar_t* failureLine;
  };
  const Case cases[] = {
      {"every download fails", false, false, L"] Debug Handling Download Failed.\r\n"},
      {"an upper-case digest never matches", true, true, L"] Debug Handling Download Valiable Failed.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountServerRun run;
    if (c.serveFile) run.Serve(L"AlphaSetup.exe");
    std::string md5 = c.upperCaseDigest ? Upper(run.setupMd5) : run.setupMd5;
    std::string manifest = "[setup]\nproductionname=Tavo Studio\n" +
                           ManifestItem("action_alpha", "AlphaSetup.exe", "Tavo Alpha", md5);
    ASSERT_TRUE(run.Start({ManifestRoute(manifest)})) << run.server->startError();
    RunResult r = run.Run({});
    std::wstring log = run.Log();
    EXPECT_EQ(kFailed, r.exitCode) << Utf8(log);
    EXPECT_EQ(3u, run.Gets("/files/AlphaSetup.exe").size());
    EXPECT_EQ(3u, Count(log, c.failureLine)) << Utf8(log);
    EXPECT_EQ(0u, FakeSetupRuns(run.WorkFolder() + L"\\AlphaSetup.exe").size());
    EXPECT_EQ(std::wstring::npos, log.find(L"] Debug Install begin - Tavo Alpha"));
    EXPECT_EQ(std::wstring::npos, log.find(L"All finished."));
  }
}

// Polls a path for write and delete access from another process than the installer, and
// records each attempt with the run's phase, read from the installer's log before and after it.
class AccessProbe {
 public:
  struct Attempt {
    bool checked = false;  // the "checked" log line was there before the attempt
    bool ended = false;    // the "setup ended" line was there after it
    bool writeOpened = false;
    bool deleteOpened = false;
  };
  AccessProbe(std::wstring path, std::wstring tempDir, std::wstring installId)
      : path_(std::move(path)), temp_(std::move(tempDir)), id_(std::move(installId)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~AccessProbe() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Attempt> attempts;

 private:
  bool Has(const wchar_t* line) { return ReadInstallerLog(temp_, id_).find(line) != std::wstring::npos; }
  bool Opens(DWORD access) {
    HANDLE h = CreateFileW(path_.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  }
  void Loop() {
    while (!stop_) {
      Attempt a;
      a.checked = Has(L"] Debug Download Succ - MD5 validated.");
      a.writeOpened = Opens(GENERIC_WRITE);
      a.deleteOpened = Opens(DELETE);
      a.ended = Has(L"] Debug Exec exitcode=");
      attempts.push_back(a);
      Sleep(1);
    }
  }
  std::wstring path_, temp_, id_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(DownloadRunTest, NobodyCanChangeTheSetupBetweenItsCheckAndTheEndOfItsRun) {
  AccountServerRun run;
  run.Serve(L"AlphaSetup.exe");
  // The setup runs for a while, and the download is slow enough to be probed while it lasts.
  std::string manifest = "[setup]\nproductionname=Tavo Studio\n" +
                         ManifestItem("action_alpha", "AlphaSetup.exe", "Tavo Alpha", run.setupMd5);
  manifest.replace(manifest.find("parameter=/q"), 12, "parameter=/sleep:1500");
  json slow = {{"path", "/files/AlphaSetup.exe"}, {"file", "AlphaSetup.exe"}, {"body_mode", "slow"},
               {"chunk", 32768}, {"interval_ms", 50}};
  ASSERT_TRUE(run.Start({ManifestRoute(manifest), slow})) << run.server->startError();

  std::wstring setup = run.WorkFolder() + L"\\AlphaSetup.exe";
  AccessProbe probe(setup, run.temp.path(), run.installId);
  RunResult r = run.Run({});
  probe.Stop();
  std::wstring log = run.Log();
  EXPECT_EQ(0u, r.exitCode) << Utf8(log);

  size_t held = 0;
  for (const AccessProbe::Attempt& a : probe.attempts) {
    if (!a.checked || a.ended) continue;
    ++held;
    EXPECT_FALSE(a.writeOpened) << "opened for writing after the check, before the setup ended";
    EXPECT_FALSE(a.deleteOpened) << "opened for deletion after the check, before the setup ended";
  }
  EXPECT_GT(held, 10u) << "the probe must have run while the setup was held";
  std::vector<std::wstring> runs = FakeSetupRuns(setup);
  ASSERT_EQ(1u, runs.size());
  EXPECT_NE(std::wstring::npos, runs[0].find(L"/sleep:1500"));
}

// Another process that writes a different program over the setup whenever it can open it for
// writing, from before the download until the setup has ended: the file is never without a
// hold that keeps it out, so it never gets in, and the checked setup runs.
TEST(DownloadRunTest, NoWriterGetsInFromTheDownloadToTheEndOfTheSetup) {
  AccountServerRun run;
  run.Serve(L"AlphaSetup.exe");
  std::string manifest = "[setup]\nproductionname=Tavo Studio\n" +
                         ManifestItem("action_alpha", "AlphaSetup.exe", "Tavo Alpha", run.setupMd5);
  manifest.replace(manifest.find("parameter=/q"), 12, "parameter=/sleep:500");
  ASSERT_TRUE(run.Start({ManifestRoute(manifest)})) << run.server->startError();

  const std::wstring setup = run.WorkFolder() + L"\\AlphaSetup.exe";
  std::atomic<bool> stop{false};
  std::atomic<int> tries{0}, writes{0};
  std::thread tamperer([&] {
    while (!stop) {
      HANDLE h = CreateFileW(setup.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        if (ReadInstallerLog(run.temp.path(), run.installId).find(L"] Debug Exec exitcode=") != std::wstring::npos) {
          CloseHandle(h);  // the setup has run: the file is no longer the installer's concern
          break;
        }
        DWORD written = 0;
        WriteFile(h, "MZ-not-the-checked-setup", 24, &written, nullptr);
        CloseHandle(h);
        ++writes;
      }
      ++tries;
      Sleep(0);
    }
  });
  RunResult r = run.Run({});
  stop = true;
  tamperer.join();
  const std::wstring log = run.Log();
  EXPECT_EQ(0, writes.load()) << "another process wrote the setup while the installer had it";
  EXPECT_GT(tries.load(), 100) << "the writer must have been trying throughout the run";
  EXPECT_EQ(0u, r.exitCode) << Utf8(log);
  EXPECT_EQ(std::wstring::npos, log.find(L"Cannot hold the downloaded file"));
  EXPECT_EQ(1u, FakeSetupRuns(setup).size());
}

TEST(DownloadRunTest, LocalSetupsWithAnMd5AreCheckedBeforeTheyRun) {
  struct Case {
    const char* what;
    bool rightDigest;
    bool beside;  // beside the installer, else named by the url
  };
  const Case cases[] = {
      {"right digest, beside the installer", true, true},
      {"wrong digest, beside the installer", false, true},
      {"wrong digest, named by the url", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountServerRun run;
    ASSERT_TRUE(run.Start({ManifestRoute("[setup]\nproductionname=Wrong\n")})) << run.server->startError();
    run.exe = run.temp / L"TavoInstaller.exe";
    ASSERT_TRUE(CopyFileW(InstallerExePath().c_str(), run.exe.c_str(), FALSE));
    CreateFolders(run.temp / L"TavoInstaller");
    std::wstring setup = run.temp / L"TavoInstaller\\AlphaSetup.exe";
    WriteFileBytes(setup, run.setupBytes);
    std::string md5 = c.rightDigest ? run.setupMd5 : Md5Of("something else");
    std::string item = ManifestItem("action_alpha", "AlphaSetup.exe", "Tavo Alpha", md5);
    if (!c.beside) {
      std::string url = "url=http://127.0.0.1:{http_port}/files/AlphaSetup.exe";
      item.replace(item.find(url), url.size(), "url=" + Utf8(setup));
    }
    std::string manifest = WithPort("[setup]\nproductionname=Tavo Studio\n" + item, run.server->httpPort());
    WriteFileBytes(run.temp / L"TavoInstaller\\Offline.ini", manifest);

    RunResult r = run.Run({});
    std::wstring log = run.Log();
    EXPECT_TRUE(run.Gets("/files/AlphaSetup.exe").empty());
    if (c.rightDigest) {
      EXPECT_EQ(0u, r.exitCode) << Utf8(log);
      EXPECT_EQ(1u, FakeSetupRuns(setup).size());
      EXPECT_NE(std::wstring::npos, log.find(L"Setup file " + setup + L" MD5 validated.")) << Utf8(log);
    } else {
      EXPECT_EQ(kFailed, r.exitCode) << Utf8(log);
      EXPECT_EQ(0u, FakeSetupRuns(setup).size());
      EXPECT_NE(std::wstring::npos, log.find(L"MD5 of the setup file " + setup + L" does not match: ")) << Utf8(log);
    }
  }
}

TEST(BadInputRunTest, InstallIdsThatAreNotPlainFolderNamesEndTheRunBeforeAnythingIsWritten) {
  for (const wchar_t* id : {L"..\\..\\x", L"x\\..\\..\\..\\..\\..\\windows\\x", L"C:\\tavo_x", L"a:b", L"AUX", L"x*",
                            L"..", L"tab\tid"}) {
    SCOPED_TRACE(Utf8(id));
    AccountServerRun run;
    ASSERT_TRUE(run.Start({ManifestRoute("[setup]\nproductionname=Tavo Studio\n")})) << run.server->startError();
    RunResult r = run.Run({L"/installid", id});
    EXPECT_EQ(kFailed, r.exitCode);
    EXPECT_TRUE(Entries(run.temp.path()).empty()) << "nothing is written for a refused id";
    EXPECT_FALSE(FileExistsW(run.temp.path() + L"\\..\\x"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"C:\\tavo_x"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"C:\\windows\\x"));
    EXPECT_TRUE(run.server->Requests().empty());
  }
}

TEST(BadInputRunTest, DeviceNamesAreNotPlainFileNames) {
  for (const char* name : {"COM1.exe", "AUX.exe", "NUL.exe", "con.msi"}) {
    SCOPED_TRACE(name);
    AccountServerRun run;
    std::string manifest = "[setup]\nproductionname=Tavo Studio\n" +
                           ManifestItem("action_alpha", name, "Tavo Alpha", run.setupMd5);
    ASSERT_TRUE(run.Start({ManifestRoute(manifest)})) << run.server->startError();
    RunResult r = run.Run({});
    std::wstring log = run.Log();
    EXPECT_EQ(kFailed, r.exitCode) << Utf8(log);
    EXPECT_NE(std::wstring::npos,
              log.find(L"] Error parse ini item filename error, not a plain file name: " + Utf8ToWideForTest(name)))
        << Utf8(log);
    EXPECT_TRUE(run.Gets(std::string("/files/") + name).empty());
    EXPECT_EQ(std::vector<std::wstring>{L"TavoInstaller"}, Entries(run.temp.path()));
  }
}

TEST(BadInputRunTest, RedirectLoopsFailTheTransferAfterABoundedNumberOfRequests) {
  struct Case {
    const char* what;
    bool manifestLoops;
  };
  for (const Case& c : {Case{"manifest", true}, Case{"setup", false}}) {
    SCOPED_TRACE(c.what);
    AccountServerRun run;
    std::string manifest = "[setup]\nproductionname=Tavo Studio\n" +
                           ManifestItem("action_alpha", "AlphaSetup.exe", "Tavo Alpha", run.setupMd5);
    json routes = json::array();
    if (c.manifestLoops) {
      routes.push_back({{"prefix", "/api/install/"}, {"redirect", "/api/install/loop"}});
    } else {
      routes.push_back(ManifestRoute(manifest));
      routes.push_back({{"path", "/files/AlphaSetup.exe"}, {"redirect", "/files/AlphaSetup.exe"}});
    }
    ASSERT_TRUE(run.Start(routes)) << run.server->startError();
    RunResult r = run.Run({});
    std::wstring log = run.Log();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(kFailed, r.exitCode) << Utf8(log);
    size_t requests = run.server->Requests().size();
    EXPECT_GT(requests, 10u);
    EXPECT_LT(requests, 400u) << "every road stops following a loop";
    EXPECT_NE(std::wstring::npos, log.find(L"] Error More than 10 redirects for ")) << Utf8(log);
    // The first request and ten redirects per try, three tries; never the loop again on the
    // other road.
    if (!c.manifestLoops) EXPECT_EQ(33u, run.Gets("/files/AlphaSetup.exe").size());
    EXPECT_EQ(std::wstring::npos, log.find(L"Use curl retry")) << Utf8(log);
    EXPECT_EQ(0u, FakeSetupRuns(run.WorkFolder() + L"\\AlphaSetup.exe").size());
  }
}

TEST(BadInputRunTest, ASecondRunWithTheSameInstallIdWaitsThenEnds) {
  AccountServerRun run;
  run.Serve(L"AlphaSetup.exe");
  std::string manifest = "[setup]\nproductionname=Tavo Studio\n" +
                         ManifestItem("action_alpha", "AlphaSetup.exe", "Tavo Alpha", run.setupMd5);
  manifest.replace(manifest.find("parameter=/q"), 12, "parameter=/sleep:4000");
  ASSERT_TRUE(run.Start({ManifestRoute(manifest)})) << run.server->startError();

  RunOptions options;
  options.exe = run.exe;
  options.tempDir = run.temp.path();
  options.timeoutMs = 90000;
  options.env[L"TAVO_ACCOUNT_ORIGIN"] = run.server->Url(L"");
  RunningProgram first({L"/silent"}, options);
  ASSERT_TRUE(first.started());
  // Waits until the first run's setup is running.
  std::wstring setup = run.WorkFolder() + L"\\AlphaSetup.exe";
  for (int i = 0; i < 600 && FakeSetupRuns(setup).empty(); ++i) Sleep(100);
  ASSERT_EQ(1u, FakeSetupRuns(setup).size()) << Utf8(run.Log());

  options.env[L"TAVO_SAME_ID_WAIT_MS"] = L"500";
  RunResult second = RunProgram({L"/silent"}, options);
  EXPECT_EQ(kFailed, second.exitCode);
  RunResult firstResult = first.Wait(90000);
  std::wstring logs = AllLogs(run.temp.path(), run.installId);
  EXPECT_EQ(0u, firstResult.exitCode) << Utf8(logs);
  EXPECT_NE(std::wstring::npos,
            logs.find(L"] Error Another run with install id zbtq2 did not end within 0 seconds; this run ends."))
      << Utf8(logs);
  EXPECT_EQ(1u, run.Gets("/api/install/zbtq2").size()) << "the second run fetched nothing";
  EXPECT_EQ(1u, FakeSetupRuns(setup).size());
}

std::string Manifest(const std::string& items) { return "[setup]\nproductionname=Tavo Studio\n" + items; }

// A manifest item whose setup is started with `parameter` instead of "/q".
std::string WithParameter(std::string item, const std::string& parameter) {
  item.replace(item.find("parameter=/q\n"), 13, "parameter=" + parameter + "\n");
  return item;
}

TEST(DownloadRunTest, ProductSetupsAskingForARestartSucceedAndTheRunEndsWith3010) {
  AccountServerRun run;
  for (const wchar_t* name : {L"Studio.exe", L"Player.exe", L"Hub.exe"}) run.Serve(name);
  // Windows Installer's "installed, restart needed" (3010) and "restart started" (1641).
  std::string manifest =
      Manifest(WithParameter(ManifestItem("action_studio", "Studio.exe", "Tavo Studio", run.setupMd5), "/exit:3010") +
               WithParameter(ManifestItem("action_player", "Player.exe", "Tavo Player", run.setupMd5), "/exit:1641") +
               ManifestItem("action_hub", "Hub.exe", "Tavo Hub", run.setupMd5));
  ASSERT_TRUE(run.Start({ManifestRoute(manifest)})) << run.server->startError();
  RunResult r = run.Run({});
  std::wstring log = run.Log();
  EXPECT_EQ(3010u, r.exitCode) << Utf8(log);
  for (const wchar_t* name : {L"Studio.exe", L"Player.exe", L"Hub.exe"})
    EXPECT_EQ(1u, FakeSetupRuns(run.WorkFolder() + L"\\" + name).size()) << Utf8(name) << " ran once, none skipped";
  EXPECT_EQ(2u, Count(log, L"] Debug Install Complete - is restart code.\r\n")) << Utf8(log);
  EXPECT_EQ(3u, Count(log, L"] Debug Install Complete.\r\n"));
  EXPECT_NE(std::wstring::npos, log.find(L"All finished."));
  EXPECT_EQ(std::wstring::npos, log.find(L"Handling Install Failed"));
}

// A silent run has nobody to answer the retry prompt: the run ends on the error page, and the
// downloaded setup stays for the next run. 1618 (another installation is running) is told apart
// from other failures.
TEST(DownloadRunTest, AFailedDownloadedSetupIsKeptAndTheSilentRunEndsOnTheErrorPage) {
  AccountServerRun run;
  for (const wchar_t* name : {L"Studio.exe", L"Player.exe"}) run.Serve(name);
  std::string manifest =
      Manifest(WithParameter(ManifestItem("action_studio", "Studio.exe", "Tavo Studio", run.setupMd5), "/exit:1618") +
               ManifestItem("action_player", "Player.exe", "Tavo Player", run.setupMd5));
  ASSERT_TRUE(run.Start({ManifestRoute(manifest)})) << run.server->startError();
  RunResult r = run.Run({});
  std::wstring log = run.Log();
  EXPECT_EQ(0xFFFFFFFFu, r.exitCode) << Utf8(log);
  EXPECT_TRUE(FileExistsW(run.WorkFolder() + L"\\Studio.exe")) << "kept for the retry";
  EXPECT_EQ(1u, FakeSetupRuns(run.WorkFolder() + L"\\Studio.exe").size());
  EXPECT_FALSE(FileExistsW(run.WorkFolder() + L"\\Player.exe.log")) << "giving up drops the rest";
  EXPECT_NE(std::wstring::npos, log.find(L"install Tavo Studio failed, error code:1618\r\n")) << Utf8(log);
  EXPECT_NE(std::wstring::npos, log.find(L"] Debug Install failure message 150: ")) << Utf8(log);
  EXPECT_NE(std::wstring::npos, log.find(L"Handling Install Failed - User skip.\r\n"));
  EXPECT_EQ(std::wstring::npos, log.find(L"Install Complete, delete the temp file"));
}

TEST(DownloadRunTest, ARuntimeRepairedInTwoRunsKeepsTheRestartTheFirstRunAskedFor) {
  AccountServerRun run;
  run.Serve(L"RuntimeSetup.exe");
  // The registry says the runtime is current, its file is missing: exactly one check is
  // stale, so the setup installs and then repairs.
  const std::wstring key = L"SOFTWARE\\TavoTest\\Runtime" + std::to_wstring(GetCurrentProcessId());
  HKEY handle = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                                           nullptr));
  const wchar_t version[] = L"v14.40.33810.0";
  RegSetValueExW(handle, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof(version));
  RegCloseKey(handle);
  std::string manifest = Manifest(
      "[vcredist_x86]\nfilename=RuntimeSetup.exe\nurl=http://127.0.0.1:{http_port}/files/RuntimeSetup.exe\n"
      "md5=" + run.setupMd5 + "\nparameter=/exit:3010\ndisplayname=Tavo Runtime\nminversion=14.38.33135.0\n"
      "checkreg=" + Utf8(key) + "\ncheckfile=tavo_missing_runtime_" + std::to_string(GetCurrentProcessId()) + ".dll\n");
  ASSERT_TRUE(run.Start({ManifestRoute(manifest)})) << run.server->startError();
  RunResult r = run.Run({});
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
  std::wstring log = run.Log();
  EXPECT_EQ(3010u, r.exitCode) << Utf8(log);
  auto runs = FakeSetupRuns(run.WorkFolder() + L"\\RuntimeSetup.exe");
  ASSERT_EQ(2u, runs.size()) << Utf8(log);
  EXPECT_NE(std::wstring::npos, runs[1].find(L"/q /repair /norestart"));
  EXPECT_NE(std::wstring::npos, log.find(L"Install complete, exitCode: 3010\r\n")) << Utf8(log);
  EXPECT_NE(std::wstring::npos, log.find(L"] Debug Install Complete - is restart code.\r\n"));
}

TEST(DownloadRunTest, BodiesWithoutALengthCountWhenTheyEndCleanlyAndOnlyACutOneFails) {
  struct Case {
    const char* what;
    json setupRoute;  // for /files/Alpha.exe
    bool md5;         // the manifest names the setup's MD5 (else only its size)
    DWORD exitCode;
    size_t requests;  // for the setup
    const wchar_t* failureLine;  // logged once per try when the run fails
  };
  json chunked = {{"path", "/files/Alpha.exe"}, {"file", "Alpha.exe"}, {"chunked", true}, {"chunk", 4096}};
  json cut = chunked;
  cut["body_mode"] = "short";
  json unannounced = {{"path", "/files/Alpha.exe"}, {"file", "Alpha.exe"}, {"content_length", "omit"}};
  const Case cases[] = {
      // The manifest's MD5 or size tells a cut body: the one WinINet received is kept.
      {"chunked", chunked, true, 0, 1, nullptr},
      {"no length, the server closes in order", unannounced, true, 0, 1, nullptr},
      {"chunked and cut short, refused by its MD5", cut, true, kFailed, 3,
       L"] Debug Handling Download Valiable Failed.\r\n"},
      {"chunked and cut short, shorter than its size", cut, false, kFailed, 3, L"] Debug Handling Download Failed.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountServerRun run;
    run.Serve(L"Alpha.exe");
    const std::string size = "size=" + std::to_string(run.setupBytes.size()) + "\n";
    json manifest = ManifestRoute(
        Manifest(ManifestItem("action_alpha", "Alpha.exe", "Tavo Alpha", c.md5 ? run.setupMd5 : "", size)));
    manifest["chunked"] = true;  // dynamic servers send the manifest chunked too
    ASSERT_TRUE(run.Start({c.setupRoute, manifest})) << run.server->startError();
    RunResult r = run.Run({});
    std::wstring log = run.Log();
    EXPECT_EQ(c.exitCode, r.exitCode) << Utf8(log);
    EXPECT_NE(std::wstring::npos, log.find(L"] Debug Download Succ - ini file.\r\n")) << Utf8(log);
    EXPECT_EQ(c.requests, run.Gets("/files/Alpha.exe").size());
    // Only the manifest, which nothing else describes, goes to libcurl to see its last chunk.
    EXPECT_EQ(1u, Count(log, L"Chunked body without a length: libcurl fetches it")) << Utf8(log);
    EXPECT_EQ(c.exitCode == 0 ? 1u : 0u, FakeSetupRuns(run.WorkFolder() + L"\\Alpha.exe").size());
    if (c.failureLine) EXPECT_EQ(3u, Count(log, c.failureLine)) << Utf8(log);
  }
}

TEST(DownloadRunTest, SilentManifestFetchIsTriedThreeTimesAndTheLogSaysWhy) {
  AccountServerRun first;
  const std::string manifest = Manifest(ManifestItem("action_alpha", "Alpha.exe", "Tavo Alpha", first.setupMd5));
  // The exact path answers before the prefix, a limited route before an unlimited one: the
  // first request gets the 503, the second the stall, the third the manifest.
  json unavailable = {{"path", "/api/install/zbtq2"}, {"times", 1}, {"status", 503}, {"body", "busy"}};
  // Headers and half the body, then five silent seconds: longer than the read time limit.
  json stall = {{"prefix", "/api/install/"}, {"times", 1}, {"body", manifest}, {"body_mode", "stall"},
                {"stall_ms", 5000}};
  json drop = {{"prefix", "/api/install/"}, {"body", manifest}, {"body_mode", "drop"}};
  {
    SCOPED_TRACE("a 503 and a stall, then the manifest");
    AccountServerRun& run = first;
    run.Serve(L"Alpha.exe");
    ASSERT_TRUE(run.Start({ManifestRoute(manifest), unavailable, stall})) << run.server->startError();
    RunResult r = run.Run({});
    std::wstring log = run.Log();
    EXPECT_EQ(0u, r.exitCode) << Utf8(log);
    EXPECT_EQ(3u, run.Gets("/api/install/zbtq2").size()) << run.server->Requests().dump(1);
    EXPECT_NE(std::wstring::npos, log.find(L"] Debug Ini download failed: HTTP status 503.")) << Utf8(log);
    EXPECT_NE(std::wstring::npos, log.find(L"] Debug Ini download failed: time-out.")) << Utf8(log);
    EXPECT_NE(std::wstring::npos, log.find(L"] Debug Ini Error - try again (2 of 3)"));
    EXPECT_NE(std::wstring::npos, log.find(L"] Debug Ini Error - try again (3 of 3)"));
    EXPECT_NE(std::wstring::npos, log.find(L"] Debug Download Succ - ini file.\r\n"));
    EXPECT_EQ(std::wstring::npos, log.find(L"User skip")) << "no user was asked";
  }
  {
    SCOPED_TRACE("every try dropped");
    AccountServerRun run;
    ASSERT_TRUE(run.Start({drop})) << run.server->startError();
    RunResult r = run.Run({});
    std::wstring log = run.Log();
    EXPECT_EQ(kFailed, r.exitCode) << Utf8(log);
    EXPECT_EQ(3u, Count(log, L"] Debug Ini download failed: ")) << Utf8(log);
    // A reset may reach the reader as an error or as the end of a short body.
    EXPECT_EQ(3u, Count(log, L"] Debug Ini download failed: connection dropped.") +
                      Count(log, L"] Debug Ini download failed: body cut short."))
        << Utf8(log);
    EXPECT_NE(std::wstring::npos, log.find(L"] Debug Ini Error - skip after 3 tries"));
    EXPECT_EQ(std::wstring::npos, log.find(L"User skip")) << "no user was asked";
    EXPECT_FALSE(FileExistsW(run.WorkFolder() + L"\\TavoInstaller.ini") &&
                 ReadFileBytes(run.WorkFolder() + L"\\TavoInstaller.ini").empty())
        << "no empty manifest is left";
  }
}

TEST(BadInputRunTest, TrickledEndlessAndCrawlingAnswersFailTheirTryAndTheNextTryGoesOn) {
  struct Case {
    const char* what;
    json route;  // answers the first request only
    const char* path;
    const wchar_t* failureLine;
    size_t setupPadding = 0;  // bytes added to the setup
  };
  // The manifest's deadline (a minute) and the rate window (a minute) are shortened here; the
  // trickle alone would last over three minutes.
  const std::string padding = "; " + std::string(2000, '-') + "\n";
  const Case cases[] = {
      {"a manifest trickled at a byte every 100 ms",
       {{"body", padding}, {"body_mode", "slow"}, {"chunk", 1}, {"interval_ms", 100}},
       "/api/install/zbtq2",
       L"] Debug Ini download failed: time-out."},
      {"a manifest of 2 GB",
       {{"virtual_size", 2000000000}, {"ranges", false}},
       "/api/install/zbtq2",
       L"] Debug Ini download failed: body too large."},
      {"a setup sent without end, past the size its manifest declares",
       {{"virtual_size", 2000000000}, {"ranges", false}, {"content_length", "omit"}},
       "/files/Alpha.exe",
       L"] Debug Download failed: body too large."},
      {"a setup crawling at 500 bytes a second",
       {{"file", "Alpha.exe"}, {"body_mode", "slow"}, {"chunk", 100}, {"interval_ms", 200}},
       "/files/Alpha.exe",
       L"] Debug Download failed: transfer too slow."},
      {"a setup sent fast for 16 MiB, then at 10 bytes a second",
       {{"file", "Alpha.exe"}, {"body_mode", "crawl"}, {"cut_at", 16 << 20}, {"chunk", 10}, {"interval_ms", 1000}},
       "/files/Alpha.exe",
       L"] Debug Download failed: transfer too slow.",
       24 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountServerRun run;
    if (c.setupPadding) {
      run.setupBytes.append(c.setupPadding, '\0');
      run.setupMd5 = Md5Of(run.setupBytes);
    }
    run.Serve(L"Alpha.exe");
    run.env[L"TAVO_TRANSFER_DEADLINE_MS"] = L"5000";
    run.env[L"TAVO_TRANSFER_RATE_WINDOW_MS"] = L"3000";
    const std::string size = "size=" + std::to_string(run.setupBytes.size()) + "\n";
    json first = c.route;
    first["path"] = c.path;
    first["times"] = 1;
    ASSERT_TRUE(run.Start({ManifestRoute(Manifest(ManifestItem("action_alpha", "Alpha.exe", "Tavo Alpha",
                                                                run.setupMd5, size))),
                           first}))
        << run.server->startError();
    RunResult r = run.Run({});
    std::wstring log = run.Log();
    if (r.timedOut) {
      ADD_FAILURE() << "the run did not end\n" << Utf8(log);
      continue;
    }
    EXPECT_EQ(0u, r.exitCode) << Utf8(log);
    EXPECT_EQ(1u, Count(log, c.failureLine)) << Utf8(log);
    const std::vector<json> gets = run.Gets(c.path);
    EXPECT_EQ(2u, gets.size());
    if (c.setupPadding && gets.size() == 2) {
      const std::string range = Header(gets[1], "Range");
      const long long from = range.rfind("bytes=", 0) == 0 ? std::strtoll(range.c_str() + 6, nullptr, 10) : 0;
      EXPECT_GE(from, 16LL << 20) << range << ": the next try goes on from where the crawl ended";
    }
    EXPECT_EQ(1u, FakeSetupRuns(run.WorkFolder() + L"\\Alpha.exe").size());
  }
}

TEST(DownloadRunTest, FailedDownloadsLeaveNoFileALaterRunCouldResume) {
  struct Case {
    const char* what;
    std::string url;  // of the setup; {closed_port} is replaced
    const wchar_t* reason;
  };
  const Case cases[] = {
      {"404", "http://127.0.0.1:{http_port}/files/Missing.exe", L"HTTP status 404"},
      {"refused port", "http://127.0.0.1:{closed_port}/files/Missing.exe", L"no connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountServerRun run;
    std::string url = c.url;
    const std::string mark = "{closed_port}";
    if (url.find(mark) != std::string::npos) url.replace(url.find(mark), mark.size(), std::to_string(nettest::ClosedPort()));
    std::string manifest = Manifest("[action_missing]\nfilename=Missing.exe\nurl=" + url +
                                    "\nuninstallid=Tavo Missing\ndisplayname=Tavo Missing\nmainfile=m.exe\n"
                                    "parameter=/q\nmd5=" + run.setupMd5 + "\n");
    ASSERT_TRUE(run.Start({ManifestRoute(manifest)})) << run.server->startError();
    RunResult r = run.Run({});
    std::wstring log = run.Log();
    EXPECT_EQ(kFailed, r.exitCode) << Utf8(log);
    EXPECT_EQ(3u, Count(log, L"] Debug Handling Download Failed.\r\n")) << Utf8(log);
    EXPECT_EQ(3u, Count(log, L"] Debug Download failed: " + std::wstring(c.reason) + L".")) << Utf8(log);
    EXPECT_FALSE(FileExistsW(run.WorkFolder() + L"\\Missing.exe")) << Utf8(log);
    EXPECT_NE(std::wstring::npos, log.find(L"Failed download leaves no file behind: " + run.WorkFolder() +
                                           L"\\Missing.exe"));
  }
}

TEST(DownloadRunTest, DaemonDropsAFailedItemWithEventSevenAndRunsTheNext) {
  ScratchDir temp;
  ScratchDir files(L"files");
  WriteFileBytes(files / L"GoodSetup.exe", ReadFileBytes(BuildPath(L"tests\\e2e\\fake-setup.exe")));
  TestServer::Options options;
  options.root = files.path();
  TestServer server(options);
  ASSERT_TRUE(server.ok()) << server.startError();
  auto item = [&](const std::wstring& id, const std::wstring& file) {
    std::wstring url = server.Url(L"/files/" + file);
    return Utf8(L"{\"id\":\"" + id + L"\",\"uninstallid\":\"Tavo " + id + L"\",\"filename\":\"" + file + L"\",\"url\":\"" +
                url + L"\",\"displayname\":\"Tavo " + id + L"\",\"mainfile\":\"x.exe\",\"parameter\":\"/q\"}");
  };
  auto events = RunHub(temp.path(), {
      "wait 1",
      "send 3 " + item(L"bad", L"Missing.exe"),
      "send 3 " + item(L"good", L"GoodSetup.exe"),
      "wait 10",
      "send 2 ",
      "end",
  });
  std::string codes;
  for (const auto& e : events) {
    if (e.code == "5") continue;  // progress ticks depend on timing
    codes += (codes.empty() ? "" : " ") + e.code + e.text;
  }
  EXPECT_EQ(
      "1 4{\"id\":\"bad\"} 4{\"id\":\"bad\"} 4{\"id\":\"bad\"} 7{\"id\":\"bad\"} 4{\"id\":\"good\"} "
      "6{\"id\":\"good\"} 8{\"id\":\"good\"} 10{\"id\":\"good\"} 2 exit0",
      codes);
  const auto missing = server.RequestsFor("/files/Missing.exe");
  EXPECT_EQ(3u, missing.size());
  EXPECT_EQ(1u, server.RequestsFor("/files/GoodSetup.exe").size());
  // The hub's service waits between its tries as a silent run does.
  const std::vector<double> gaps = Gaps(missing);
  ASSERT_EQ(2u, gaps.size());
  EXPECT_GE(gaps[0], 0.95);
  EXPECT_LE(gaps[0], 3.0 + 1.5);
  EXPECT_GE(gaps[1], 1.95);
  EXPECT_LE(gaps[1], 6.0 + 1.5);
}

}  // namespace

// An interactive run sends its outcome once, at the finish step, and a statistics server that
// never answers is left by the send's own time limits: the server would answer after a minute,
// so a "Failed" line means the installer gave up first and went on to its completion screen.
TEST(DownloadRunTest, InteractiveRunsSendTheirOutcomeOnceAndAStalledStatServerIsLeft) {
  // A silent run before it in the same prefix may have recorded a refusal for the machine.
  driver_test::SetSharedValue(L"SendUsageStatistics", 1);
  for (bool stalled : {false, true}) {
    SCOPED_TRACE(stalled ? "stalled statistics server" : "answering statistics server");
    AccountServerRun run;
    run.Serve(L"AlphaSetup.exe");
    json routes = json::array({ManifestRoute(Manifest(ManifestItem("action_alpha", "AlphaSetup.exe", "Tavo Alpha",
                                                                   run.setupMd5)))});
    if (stalled) routes.push_back({{"path", "/api/stat"}, {"delay_ms", 60000}});
    ASSERT_TRUE(run.Start(routes)) << run.server->startError();
    RunOptions options;
    options.exe = run.exe;
    options.tempDir = run.temp.path();
    options.timeoutMs = 150000;
    options.env[L"TAVO_ACCOUNT_ORIGIN"] = run.server->Url(L"");
    RunningProgram program({L"/accepteula", L"/nomutexcheck", L"/noselfupdate"}, options);
    ASSERT_TRUE(program.started());
    bool finished = false;
    for (int i = 0; i < 1200 && !finished; ++i) {
      ::Sleep(100);
      finished = run.Log().find(L"All finished.") != std::wstring::npos;
    }
    ASSERT_TRUE(finished) << Utf8(run.Log());
    HWND window = program.WaitForWindow(L"", 5000);
    ASSERT_NE(window, nullptr);
    // The completion screen follows the last log line; closed there, the run ends with its outcome.
    for (int i = 0; i < 100 && !::IsWindowVisible(::GetDlgItem(window, IDC_COMPLETE_BUTTON)); ++i) ::Sleep(100);
    CloseInstallerWindow(program, window);
    RunResult r = program.Wait(30000);
    const std::wstring log = run.Log();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode) << Utf8(log);
    auto stats = run.Gets("/api/stat");
    ASSERT_FALSE(stats.empty()) << Utf8(log);
    if (stalled) {
      EXPECT_NE(std::wstring::npos, log.find(L"] Debug HTTP - Failed to send stat request, response: ")) << Utf8(log);
    } else {
      ASSERT_EQ(1u, stats.size());
      const std::string name = "tavo.installer.zbtq2stub.tavo_3_0_3_17";
      EXPECT_EQ(stats[0]["stat"].value("record", ""), "{\"event\":{\"" + name + ".start\":1,\"" + name + ".success\":1}}");
      EXPECT_NE(std::wstring::npos, log.find(L"] Debug HTTP -Succeed to send stat request, response: {\"code\":0}"));
    }
    EXPECT_LT(log.find(L"] Debug Data for send, InstallId: zbtq2"), log.find(L"All finished."));
  }
}

namespace {

// Where each of `lines` is found in `log`, each searched behind the one before; npos from the
// first one missing on.
std::vector<size_t> PositionsInOrder(const std::wstring& log, const std::vector<std::wstring>& lines) {
  std::vector<size_t> at;
  size_t from = 0;
  for (const std::wstring& line : lines) {
    size_t found = from == std::wstring::npos ? std::wstring::npos : log.find(line, from);
    at.push_back(found);
    from = found == std::wstring::npos ? found : found + line.size();
  }
  return at;
}

void ExpectInOrder(const std::wstring& log, const std::vector<std::wstring>& lines) {
  std::vector<size_t> at = PositionsInOrder(log, lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (at[i] != std::wstring::npos) continue;
    ADD_FAILURE() << "not found in order: " << Utf8(lines[i]) << "\n" << Utf8(log);
    return;
  }
}

// Watches a silent run: whether the server had a request for `path` while the first setup's
// end was not yet in the log (read before and after asking the server).
class OverlapProbe {
 public:
  OverlapProbe(AccountServerRun& run, std::string path) : run_(run), path_(std::move(path)) {
    thread_ = std::thread([this] {
      while (!stop_ && !seen_) {
        if (SetupEnded()) break;
        const bool requested = !run_.Gets(path_).empty();
        if (requested && !SetupEnded()) seen_ = true;
        Sleep(20);
      }
    });
  }
  ~OverlapProbe() { Stop(); }
  bool Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  bool SetupEnded() { return run_.Log().find(L"] Debug Exec exitcode=") != std::wstring::npos; }
  AccountServerRun& run_;
  std::string path_;
  std::atomic<bool> stop_{false}, seen_{false};
  std::thread thread_;
};

}  // namespace

// The next component is fetched while the setup before it runs, yet every step's lines come in
// the order a run without that overlap writes them: a component's download lines after the
// previous setup's end, before its own setup.
TEST(DownloadRunTest, TheNextDownloadRunsDuringTheSetupAndItsLinesKeepTheirPlace) {
  AccountServerRun run;
  for (const wchar_t* name : {L"AlphaSetup.exe", L"BetaSetup.exe", L"GammaSetup.exe"}) run.Serve(name);
  auto item = [&](const std::string& section, const std::string& file, const std::string& name) {
    return WithParameter(ManifestItem(section, file, name, run.setupMd5), "/sleep:2500");
  };
  std::string manifest = Manifest(item("action_alpha", "AlphaSetup.exe", "Tavo Alpha") +
                                  item("action_beta", "BetaSetup.exe", "Tavo Beta") +
                                  item("action_gamma", "GammaSetup.exe", "Tavo Gamma"));
  ASSERT_TRUE(run.Start({ManifestRoute(manifest)})) << run.server->startError();

  OverlapProbe probe(run, "/files/BetaSetup.exe");
  RunResult r = run.Run({});
  const bool overlapped = probe.Stop();
  const std::wstring log = run.Log();
  EXPECT_EQ(0u, r.exitCode) << Utf8(log);
  EXPECT_TRUE(overlapped) << "the second component was not requested while the first setup ran\n" << Utf8(log);
  for (const char* file : {"/files/AlphaSetup.exe", "/files/BetaSetup.exe", "/files/GammaSetup.exe"})
    EXPECT_EQ(1u, run.Gets(file).size()) << file;
  std::vector<std::wstring> order;
  for (const wchar_t* name : {L"Tavo Alpha", L"Tavo Beta", L"Tavo Gamma"}) {
    order.push_back(std::wstring(L"] Debug Download begin - File ") + name + L".\r\n");
    order.push_back(L"] Debug Download Succ - MD5 validated.\r\n");
    order.push_back(std::wstring(L"] Debug Install begin - ") + name);
    order.push_back(L"] Debug Exec exitcode=0");
  }
  order.push_back(L"All finished.");
  ExpectInOrder(log, order);
  for (const wchar_t* name : {L"AlphaSetup.exe", L"BetaSetup.exe", L"GammaSetup.exe"})
    EXPECT_EQ(1u, FakeSetupRuns(run.WorkFolder() + L"\\" + name).size()) << Utf8(name);
}

// A download fetched ahead that fails while the setup before it runs is reported when its own
// step comes, after that setup's end, and counts as its step's first try.
TEST(DownloadRunTest, ADownloadFailingAheadIsReportedAtItsOwnStep) {
  AccountServerRun run;
  run.Serve(L"AlphaSetup.exe");  // BetaSetup.exe is not served: every request for it gets 404
  std::string manifest =
      Manifest(WithParameter(ManifestItem("action_alpha", "AlphaSetup.exe", "Tavo Alpha", run.setupMd5), "/sleep:2500") +
               ManifestItem("action_beta", "BetaSetup.exe", "Tavo Beta", run.setupMd5));
  ASSERT_TRUE(run.Start({ManifestRoute(manifest)})) << run.server->startError();

  OverlapProbe probe(run, "/files/BetaSetup.exe");
  RunResult r = run.Run({});
  const bool overlapped = probe.Stop();
  const std::wstring log = run.Log();
  EXPECT_EQ(kFailed, r.exitCode) << Utf8(log);
  EXPECT_TRUE(overlapped) << "the failing download was not requested while the setup ran";
  EXPECT_EQ(3u, run.Gets("/files/BetaSetup.exe").size()) << "the try made ahead is the first of three";
  EXPECT_EQ(3u, Count(log, L"] Debug Download begin - File Tavo Beta.\r\n")) << Utf8(log);
  EXPECT_EQ(3u, Count(log, L"] Debug Handling Download Failed.\r\n")) << Utf8(log);
  ExpectInOrder(log, {L"] Debug Install begin - Tavo Alpha", L"] Debug Exec exitcode=0",
                      L"] Debug Download begin - File Tavo Beta.\r\n", L"] Debug Download Failed.\r\n",
                      L"] Debug Handling Download Failed.\r\n"});
  EXPECT_EQ(1u, FakeSetupRuns(run.WorkFolder() + L"\\AlphaSetup.exe").size());
  EXPECT_EQ(0u, FakeSetupRuns(run.WorkFolder() + L"\\BetaSetup.exe").size());
  EXPECT_EQ(std::wstring::npos, log.find(L"All finished."));
}

// The hub hears of a component's download when its step comes, as without the overlap: its
// start, progress and end after the previous item's install events, while the server shows it
// was fetched during that install.
TEST(DownloadRunTest, HubEventsKeepTheirOrderWhileTheNextDownloadRunsAhead) {
  ScratchDir temp;
  ScratchDir files(L"files");
  for (const wchar_t* name : {L"AlphaSetup.exe", L"BetaSetup.exe"})
    WriteFileBytes(files / name, ReadFileBytes(BuildPath(L"tests\\e2e\\fake-setup.exe")));
  TestServer::Options options;
  options.root = files.path();
  TestServer server(options);
  ASSERT_TRUE(server.ok()) << server.startError();
  auto item = [&](const std::wstring& id, const std::wstring& file, const std::wstring& parameter) {
    std::wstring url = server.Url(L"/files/" + file);
    return Utf8(L"{\"id\":\"" + id + L"\",\"uninstallid\":\"Tavo " + id + L"\",\"filename\":\"" + file +
                L"\",\"url\":\"" + url + L"\",\"displayname\":\"Tavo " + id +
                L"\",\"mainfile\":\"x.exe\",\"parameter\":\"" + parameter + L"\"}");
  };
  auto events = RunHub(temp.path(), {
      "wait 1",
      "send 3 " + item(L"a", L"AlphaSetup.exe", L"/sleep:2500"),
      "send 3 " + item(L"b", L"BetaSetup.exe", L"/q"),
      "wait 10 2",
      "send 2 ",
      "end",
  });
  std::string codes;
  bool insideBeta = false, betaTickOutside = false;
  for (const auto& e : events) {
    const bool beta = e.text.rfind("{\"id\":\"b\"", 0) == 0;
    if (e.code == "5") {
      // A tick belongs between its download's start and end.
      if (beta && !insideBeta) betaTickOutside = true;
      continue;
    }
    if (beta && e.code == "4") insideBeta = true;
    if (beta && e.code == "6") insideBeta = false;
    codes += (codes.empty() ? "" : " ") + e.code + e.text;
  }
  EXPECT_EQ("1 4{\"id\":\"a\"} 6{\"id\":\"a\"} 8{\"id\":\"a\"} 10{\"id\":\"a\"} 4{\"id\":\"b\"} 6{\"id\":\"b\"} "
            "8{\"id\":\"b\"} 10{\"id\":\"b\"} 2 exit0",
            codes);
  EXPECT_FALSE(betaTickOutside) << "a progress tick of b came outside its download's events";
  EXPECT_EQ(1u, server.RequestsFor("/files/BetaSetup.exe").size());
}

namespace {

// An administrator's offline layout: the installer, the manifest and every component in one
// folder, which then installs with the network gone.
struct LayoutRun : AccountServerRun {
  ScratchDir layoutParent{L"layout"};
  std::wstring folder = layoutParent / L"Offline Tavo";
  std::wstring Components() const { return folder + L"\\TavoInstaller"; }
  // The command line as the administrator types it (no /silent).
  RunResult Layout(std::vector<std::wstring> extra = {}) {
    std::vector<std::wstring> args = {L"/layout", folder, L"/installid", installId};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions options;
    options.exe = exe;
    options.tempDir = temp.path();
    options.timeoutMs = 90000;
    options.env[L"TAVO_ACCOUNT_ORIGIN"] = server->Url(L"");
    return RunProgram(args, options);
  }
};

std::string TwoSetups(const std::string& md5) {
  return Manifest(ManifestItem("action_alpha", "AlphaSetup.exe", "Tavo Alpha", md5) +
                  ManifestItem("action_beta", "BetaSetup.exe", "Tavo Beta", md5));
}

}  // namespace

TEST(LayoutRunTest, ALayoutInstallsOfflineWithoutASingleRequest) {
  LayoutRun run;
  run.Serve(L"AlphaSetup.exe");
  run.Serve(L"BetaSetup.exe");
  ASSERT_TRUE(run.Start({ManifestRoute(TwoSetups(run.setupMd5))})) << run.server->startError();

  RunResult r = run.Layout();
  std::wstring log = run.Log();
  ASSERT_EQ(0u, r.exitCode) << Utf8(log);
  EXPECT_EQ(ReadFileBytes(InstallerExePath()), ReadFileBytes(run.folder + L"\\TavoInstaller.exe"));
  EXPECT_EQ((std::vector<std::wstring>{L"AlphaSetup.exe", L"BetaSetup.exe", L"zbtq2.ini", L"zbtq2.ini.layout"}),
            Entries(run.Components()));
  for (const wchar_t* name : {L"AlphaSetup.exe", L"BetaSetup.exe"}) {
    EXPECT_EQ(run.setupBytes, ReadFileBytes(run.Components() + L"\\" + name));
    EXPECT_TRUE(FakeSetupRuns(run.Components() + L"\\" + name).empty()) << "a layout runs nothing";
  }
  EXPECT_NE(std::wstring::npos, log.find(L"Layout: Tavo Alpha (AlphaSetup.exe) verified.")) << Utf8(log);
  EXPECT_NE(std::wstring::npos, log.find(L"Layout: Tavo Beta (BetaSetup.exe) verified."));
  EXPECT_NE(std::wstring::npos, log.find(L"Layout into " + run.folder + L": 2 components verified, 0 failed."));
  EXPECT_EQ(std::wstring::npos, log.find(L"Install begin")) << Utf8(log);
  EXPECT_EQ(1u, run.Gets("/api/install/zbtq2").size());

  // The server still listens, so that anything the offline run sent would show.
  ASSERT_TRUE(run.server->ClearRequests());
  ScratchDir offlineTemp(L"offline-temp");
  RunOptions options;
  options.exe = run.folder + L"\\TavoInstaller.exe";
  options.tempDir = offlineTemp.path();
  options.timeoutMs = 90000;
  options.env[L"TAVO_ACCOUNT_ORIGIN"] = run.server->Url(L"");
  RunResult offline = RunProgram({L"/silent"}, options);
  std::wstring offlineLog = ReadInstallerLog(offlineTemp.path(), L"zbtq2");
  EXPECT_EQ(0u, offline.exitCode) << Utf8(offlineLog);
  EXPECT_EQ(0u, run.server->Requests().size()) << run.server->Requests().dump(1);
  for (const wchar_t* name : {L"AlphaSetup.exe", L"BetaSetup.exe"})
    EXPECT_EQ(1u, FakeSetupRuns(run.Components() + L"\\" + name).size()) << Utf8(offlineLog);
  EXPECT_NE(std::wstring::npos, offlineLog.find(L"Local ini file found Succ."));
}

TEST(LayoutRunTest, ASecondLayoutCompletesAPartialOne) {
  LayoutRun run;
  run.Serve(L"AlphaSetup.exe");
  run.Serve(L"BetaSetup.exe");
  // Beta is not there on the first run's three tries.
  json missing = {{"path", "/files/BetaSetup.exe"}, {"times", 3}, {"status", 404}, {"body", "gone"}};
  ASSERT_TRUE(run.Start({ManifestRoute(TwoSetups(run.setupMd5)), missing})) << run.server->startError();
  RunResult first = run.Layout();
  std::wstring log = run.Log();
  EXPECT_EQ(kFailed, first.exitCode) << Utf8(log);
  EXPECT_NE(std::wstring::npos, log.find(L"Layout: Tavo Alpha (AlphaSetup.exe) verified.")) << Utf8(log);
  EXPECT_NE(std::wstring::npos, log.find(L"Layout: Tavo Beta (BetaSetup.exe) failed.")) << Utf8(log);
  EXPECT_NE(std::wstring::npos, log.find(L"1 components verified, 1 failed."));

  // An interrupted transfer left half of Beta behind.
  const size_t half = run.setupBytes.size() / 2;
  WriteFileBytes(run.Components() + L"\\BetaSetup.exe", run.setupBytes.substr(0, half));
  ASSERT_TRUE(run.server->ClearRequests());
  RunResult second = run.Layout();
  log = AllLogs(run.temp.path(), run.installId);
  EXPECT_EQ(0u, second.exitCode) << Utf8(log);
  EXPECT_TRUE(run.Gets("/files/AlphaSetup.exe").empty()) << "a verified copy is kept";
  auto beta = run.Gets("/files/BetaSetup.exe");
  ASSERT_EQ(1u, beta.size());
  EXPECT_EQ("bytes=" + std::to_string(half) + "-", Header(beta[0], "Range"));
  EXPECT_EQ(run.setupBytes, ReadFileBytes(run.Components() + L"\\BetaSetup.exe"));
}

TEST(LayoutRunTest, HostileNamesAndUnusableFoldersEndWithMinusOne) {
  struct Case {
    const char* what;
    std::string fileName;  // of the second item
    bool folderIsAFile;
    const wchar_t* line;
  };
  const Case cases[] = {
      {"a parent folder", "..\\Evil.exe", false, L"parse ini item filename error, not a plain file name: ..\\Evil.exe"},
      {"an absolute path", "C:\\Evil.exe", false, L"not a plain file name: C:\\Evil.exe"},
      {"a device", "NUL.exe", false, L"not a plain file name: NUL.exe"},
      {"a sub-folder", "sub\\Evil.exe", false, L"not a plain file name: sub\\Evil.exe"},
      {"a second manifest", "Evil.ini", false, L"the component file Evil.ini would be taken for the manifest"},
      {"the folder is a file", "BetaSetup.exe", true, L"Layout: the folder "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutRun run;
    run.Serve(L"AlphaSetup.exe");
    run.Serve(L"Evil.exe");
    run.Serve(L"Evil.ini");
    run.Serve(L"BetaSetup.exe");
    std::string manifest = Manifest(ManifestItem("action_alpha", "AlphaSetup.exe", "Tavo Alpha", run.setupMd5) +
                                    "[vcredist_evil]\nfilename=" + c.fileName +
                                    "\nurl=http://127.0.0.1:{http_port}/files/Evil.exe\nparameter=/q\n"
                                    "displayname=Evil\nminversion=1.0\ncheckfile=tavo-none.dll\nmd5=" +
                                    run.setupMd5 + "\n");
    ASSERT_TRUE(run.Start({ManifestRoute(manifest)})) << run.server->startError();
    if (c.folderIsAFile) WriteFileBytes(run.folder, "not a folder");
    RunResult r = run.Layout();
    std::wstring log = run.Log();
    EXPECT_EQ(kFailed, r.exitCode) << Utf8(log);
    EXPECT_NE(std::wstring::npos, log.find(c.line)) << Utf8(log);
    EXPECT_FALSE(FileExistsW(run.layoutParent / L"Evil.exe"));
    EXPECT_FALSE(FileExistsW(run.Components() + L"\\Evil.ini"));
    EXPECT_TRUE(run.Gets("/files/Evil.exe").empty());
  }
}

namespace {

// An HTTP date `seconds` from now, and that moment in seconds since 1970 (the server's clock).
std::string HttpDateIn(int seconds, double& unixSeconds) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  FILETIME file{};
  SystemTimeToFileTime(&now, &file);
  ULARGE_INTEGER value{};
  value.LowPart = file.dwLowDateTime;
  value.HighPart = file.dwHighDateTime;
  value.QuadPart += static_cast<ULONGLONG>(seconds) * 10000000ull;
  value.QuadPart -= value.QuadPart % 10000000ull;  // the date has whole seconds
  unixSeconds = static_cast<double>(value.QuadPart / 10000000ull - 11644473600ull);
  file.dwLowDateTime = value.LowPart;
  file.dwHighDateTime = value.HighPart;
  SYSTEMTIME then{};
  FileTimeToSystemTime(&file, &then);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[then.wDayOfWeek], then.wDay,
           kMonths[then.wMonth - 1], then.wYear, then.wHour, then.wMinute, then.wSecond);
  return text;
}

}  // namespace

// A fleet of machines must not hammer a recovering server: a silent run waits about 2^n seconds
// (times 0.5 to 1.5) before its n-th retry, as the server's request times show.
TEST(DownloadRunTest, SilentRetriesBackOffWithJitter) {
  AccountServerRun run;
  json failing = {{"path", "/files/AlphaSetup.exe"}, {"status", 500}, {"body", "down"}};
  ASSERT_TRUE(run.Start({ManifestRoute(Manifest(ManifestItem("action_alpha", "AlphaSetup.exe", "Tavo Alpha",
                                                             run.setupMd5))),
                         failing}))
      << run.server->startError();
  RunResult r = run.Run({});
  std::wstring log = run.Log();
  EXPECT_EQ(kFailed, r.exitCode) << Utf8(log);
  const std::vector<double> gaps = Gaps(run.Gets("/files/AlphaSetup.exe"));
  ASSERT_EQ(2u, gaps.size()) << Utf8(log);
  // The lower bounds are the rule's; the upper ones leave room for a slow machine.
  EXPECT_GE(gaps[0], 0.95);
  EXPECT_LE(gaps[0], 3.0 + 1.5);
  EXPECT_GE(gaps[1], 1.95);
  EXPECT_LE(gaps[1], 6.0 + 1.5);
  EXPECT_NE(std::wstring::npos, log.find(L"] Info Retry 1 waits ")) << Utf8(log);
  EXPECT_NE(std::wstring::npos, log.find(L"] Info Retry 2 waits "));
}

TEST(DownloadRunTest, SilentRetriesHonourRetryAfterOn429And503) {
  struct Case {
    const char* what;
    int status;
    int seconds;
    bool asDate;
    double atLeast, atMost;  // the gap; for a date, past the wait the date leaves at the first answer
  };
  const Case cases[] = {
      {"503, seconds", 503, 5, false, 4.95, 6.5},
      {"429, an HTTP date", 429, 12, true, -0.05, 1.5},
      {"500 is not asked to wait", 500, 30, false, 0.95, 4.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountServerRun run;
    run.Serve(L"AlphaSetup.exe");
    double dateSeconds = 0;
    const std::string value = c.asDate ? HttpDateIn(c.seconds, dateSeconds) : std::to_string(c.seconds);
    const std::string manifest = Manifest(ManifestItem("action_alpha", "AlphaSetup.exe", "Tavo Alpha", run.setupMd5));
    json busy = {{"path", "/api/install/zbtq2"}, {"times", 1}, {"status", c.status}, {"body", "busy"},
                 {"headers", {{"Retry-After", value}}}};
    ASSERT_TRUE(run.Start({ManifestRoute(manifest), busy})) << run.server->startError();
    RunResult r = run.Run({});
    std::wstring log = run.Log();
    EXPECT_EQ(0u, r.exitCode) << Utf8(log);
    const auto requests = run.Gets("/api/install/zbtq2");
    const std::vector<double> gaps = Gaps(requests);
    ASSERT_EQ(1u, gaps.size()) << Utf8(log);
    double expected = 0;
    if (c.asDate) {
      // The date is counted from the answer; the date's whole seconds may cut up to one off.
      expected = dateSeconds - requests[0]["time"].get<double>();
      ASSERT_GT(expected, 3.0) << "the installer took too long to start for this case to tell";
      expected -= 1.0;
    }
    EXPECT_GE(gaps[0], expected + c.atLeast);
    EXPECT_LE(gaps[0], expected + 1.0 + c.atMost);
  }
}
