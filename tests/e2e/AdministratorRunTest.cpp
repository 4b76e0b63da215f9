// Silent runs as an administrator's deployment starts them: the log in a file of its choosing
// (/log), the run's outcome in a result file (/result), and components checked by the SHA-256
// the manifest names beside their MD5; against the loopback account server.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <thread>

#include "DriverTestSupport.h"
#include "engine/EngineTestHelpers.h"
#include "net/NetTestSupport.h"

using namespace driver_test;
using namespace testing_support;
using nettest::json;
using nettest::TestServer;

namespace {

std::string Narrow(const std::wstring& hex) { return std::string(hex.begin(), hex.end()); }

// The installer, a folder of setups the server serves, and the server itself.
struct AdministratorRun {
  ScratchDir temp{L"temp"};
  ScratchDir files{L"files"};
  ScratchDir admin{L"admin"};  // where the administrator wants the log and the result
  std::string setupBytes = ReadFileBytes(BuildPath(L"tests\\e2e\\fake-setup.exe"));
  std::string md5 = Narrow(CryptoApiDigest(setupBytes, CALG_MD5));
  std::string sha256 = Narrow(CryptoApiDigest(setupBytes, CALG_SHA_256));
  std::unique_ptr<TestServer> server;

  void Serve(const std::wstring& name) { WriteFileBytes(files / name, setupBytes); }
  bool Start(const std::string& manifest) {
    TestServer::Options options;
    options.root = files.path();
    options.routes = json::array({{{"prefix", "/api/install/"}, {"body", "[setup]\nproductionname=Tavo Studio\n" + manifest}}});
    server = std::make_unique<TestServer>(options);
    return server->ok();
  }
  std::wstring WorkFolder() const { return temp / L"TavoInstaller\\zbtq2"; }
  RunResult Run(std::vector<std::wstring> args) {
    RunOptions options;
    options.tempDir = temp.path();
    options.timeoutMs = 120000;
    if (server) options.env[L"TAVO_ACCOUNT_ORIGIN"] = server->Url(L"");
    args.insert(args.begin(), L"/silent");
    return RunProgram(args, options);
  }
  std::wstring UsualLog() const { return ReadInstallerLog(temp.path()); }
  size_t Downloads(const std::string& file) { return server->RequestsFor("/files/" + file).size(); }
};

// A setup item whose file the server serves under /files/<file>.
std::string Item(const std::string& file, const std::string& name, const std::string& extra,
                 const std::string& parameter = "/q") {
  return "[action_" + name + "]\nid=" + name + "\nfilename=" + file + "\nurl=http://127.0.0.1:{http_port}/files/" +
         file + "\nuninstallid=" + name + "\ndisplayname=Tavo " + name + "\nmainfile=" + name +
         ".exe\nparameter=" + parameter + "\n" + extra;
}

json ReadResult(const std::wstring& path) {
  return json::parse(ReadFileBytes(path), nullptr, false);
}

const json* Component(const json& result, const std::string& id) {
  for (const json& c : result["components"])
    if (c["id"] == id) return &c;
  return nullptr;
}

bool StartsWith(const std::wstring& text, const std::wstring& start) { return text.compare(0, start.size(), start) == 0; }

TEST(AdministratorRunTest, TheLogAndTheResultGoWhereTheAdministratorSaysAndTheResultIsNeverSeenHalfWritten) {
  AdministratorRun run;
  run.Serve(L"Alpha.exe");
  ASSERT_TRUE(run.Start(Item("Alpha.exe", "alpha", "md5=" + run.md5 + "\n"))) << run.server->startError();
  const std::wstring logFile = run.admin / L"new folder\\deeper\\install.log";
  const std::wstring resultFile = run.admin / L"results\\zbtq2\\result.json";

  // A reader that looks at the result file all through the run sees nothing or all of it.
  std::atomic<bool> done{false};
  std::atomic<int> whole{0}, partial{0};
  std::thread reader([&] {
    while (!done.load()) {
      HANDLE file = CreateFileW(resultFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        std::string bytes(1 << 16, '\0');
        DWORD read = 0;
        ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
        CloseHandle(file);
        bytes.resize(read);
        ++(json::parse(bytes, nullptr, false).is_discarded() ? partial : whole);
      }
      Sleep(1);
    }
  });
  RunResult r = run.Run({L"/log", logFile, L"/result", resultFile});
  done = true;
  reader.join();
  ASSERT_TRUE(FileExistsW(logFile));
  const std::wstring log = ReadUtf16File(logFile);
  EXPECT_EQ(0u, r.exitCode) << Utf8(log);

  // The usual format and encoding: UTF-16LE lines without a byte-order mark.
  const std::string raw = ReadFileBytes(logFile);
  ASSERT_GE(raw.size(), 2u);
  EXPECT_NE("\xff\xfe", raw.substr(0, 2));
  EXPECT_TRUE(StartsWith(log, L"Stub Installer [")) << Utf8(log.substr(0, 80));
  EXPECT_NE(std::wstring::npos, log.find(L"] Debug Download Succ - MD5 validated.\r\n"));
  EXPECT_NE(std::wstring::npos, log.find(L"] Info The run's result (exit code 0) was written to " + resultFile + L"."));
  EXPECT_TRUE(InstallerLogFiles(run.temp.path()).empty()) << "no second log in the working folder";
  EXPECT_EQ(1u, FakeSetupRuns(run.WorkFolder() + L"\\Alpha.exe").size());

  const json result = ReadResult(resultFile);
  ASSERT_FALSE(result.is_discarded()) << ReadFileBytes(resultFile);
  EXPECT_EQ(0, result["exitCode"]);
  EXPECT_EQ(false, result["restartNeeded"]);
  EXPECT_GT(result["durationSeconds"].get<double>(), 0.0);
  ASSERT_EQ(1u, result["components"].size()) << result.dump(1);
  const json& alpha = result["components"][0];
  EXPECT_EQ("alpha", alpha["id"]);
  EXPECT_EQ("Tavo alpha", alpha["displayName"]);
  EXPECT_EQ("installed", alpha["outcome"]);
  EXPECT_EQ(0, alpha["setupExitCode"]);
  EXPECT_EQ(run.setupBytes.size(), alpha["bytesDownloaded"].get<size_t>());
  EXPECT_GE(alpha["seconds"].get<double>(), 0.0);
  EXPECT_EQ(0, partial.load());
  EXPECT_EQ(std::vector<std::wstring>{L"result.json"}, ListFiles(run.admin / L"results\\zbtq2"))
      << "no temporary file left beside it";

  // A second run appends to the same log.
  const size_t before = log.size();
  r = run.Run({L"/log", logFile});
  EXPECT_EQ(0u, r.exitCode);
  const std::wstring both = ReadUtf16File(logFile);
  EXPECT_EQ(log, both.substr(0, before));
  EXPECT_NE(std::wstring::npos, both.find(L"Stub Installer [", before));
}

TEST(AdministratorRunTest, EveryEndLeavesAResultAndAnUnusableLogPathEndsTheRun) {
  AdministratorRun run;
  run.Serve(L"Alpha.exe");
  run.Serve(L"Beta.exe");
  ASSERT_TRUE(run.Start(Item("Alpha.exe", "alpha", "md5=" + run.md5 + "\n", "/exit:1603") +
                        Item("Beta.exe", "beta", "md5=" + run.md5 + "\n")))
      << run.server->startError();
  ASSERT_TRUE(WriteFileBytes(run.admin / L"a file", "x"));

  // A log path whose folder cannot be made: the usual log tells why, nothing is asked or run.
  const std::wstring badLog = run.admin / L"a file\\install.log";
  const std::wstring result1 = run.admin / L"1.json";
  RunResult r = run.Run({L"/log", badLog, L"/result", result1});
  EXPECT_EQ(0xFFFFFFFFu, r.exitCode);
  const std::wstring usual = run.UsualLog();
  EXPECT_NE(std::wstring::npos, usual.find(L"] Error The log file " + badLog + L" cannot be written (error "))
      << Utf8(usual);
  EXPECT_NE(std::wstring::npos, usual.find(L"): the run ends.")) << Utf8(usual);
  EXPECT_TRUE(run.server->RequestsFor("/api/install/zbtq2").empty());
  json result = ReadResult(result1);
  EXPECT_EQ(-1, result["exitCode"]) << result.dump();
  EXPECT_TRUE(result["components"].empty());

  // A setup that fails: its exit code, and the component the run gave up before.
  const std::wstring result2 = run.admin / L"2.json";
  r = run.Run({L"/result", result2});
  EXPECT_EQ(0xFFFFFFFFu, r.exitCode) << Utf8(run.UsualLog());
  result = ReadResult(result2);
  ASSERT_FALSE(result.is_discarded());
  EXPECT_EQ(-1, result["exitCode"]);
  const json* alpha = Component(result, "alpha");
  const json* beta = Component(result, "beta");
  ASSERT_TRUE(alpha && beta) << result.dump(1);
  EXPECT_EQ("failed", (*alpha)["outcome"]);
  EXPECT_EQ(1603, (*alpha)["setupExitCode"]);
  EXPECT_EQ("not reached", (*beta)["outcome"]);
  EXPECT_TRUE((*beta)["setupExitCode"].is_null());

  // Early ends write their result too: a refused install id, and an uninstall run, whose copy
  // in the temporary folder writes it (the process that waited for the copy leaves it be).
  const std::wstring result3 = run.admin / L"3.json";
  r = run.Run({L"/installid", L"..", L"/result", result3});
  EXPECT_EQ(0xFFFFFFFFu, r.exitCode);
  EXPECT_EQ(-1, ReadResult(result3)["exitCode"]);
  const std::wstring result4 = run.admin / L"4.json";
  r = run.Run({L"/uninstall", L"Tavo Nothing", L"/result", result4});
  result = ReadResult(result4);
  ASSERT_FALSE(result.is_discarded()) << Utf8(run.UsualLog());
  EXPECT_EQ(static_cast<int>(r.exitCode), result["exitCode"].get<int>());

  // The result replaces the earlier file whole or not at all: while another program keeps the
  // earlier one from being replaced (it holds it open without delete sharing, but lets anyone
  // write it), the earlier bytes stay as they were and no temporary file is left.
  const std::wstring held = run.admin / L"held\\result.json";
  ASSERT_TRUE(CreateFolders(run.admin / L"held"));
  ASSERT_TRUE(WriteFileBytes(held, "{\"earlier\":true}"));
  HANDLE keep = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, keep);
  r = run.Run({L"/result", held});
  CloseHandle(keep);
  EXPECT_EQ("{\"earlier\":true}", ReadFileBytes(held));
  EXPECT_EQ(std::vector<std::wstring>{L"result.json"}, ListFiles(run.admin / L"held"));
  EXPECT_NE(std::wstring::npos, run.UsualLog().find(L"] Error The result file " + held + L" cannot be written (error "));
}

// Components the run leaves alone are listed too, with why: a runtime the machine already has, a
// zip product whose installed copy is as new, one the administrator excluded.
TEST(AdministratorRunTest, EveryComponentTheManifestNamesHasAnEntryWithWhatBecameOfIt) {
  AdministratorRun run;
  run.Serve(L"Alpha.exe");
  run.Serve(L"Beta.exe");
  const std::wstring zip = run.files / L"Gamma.zip";
  ASSERT_TRUE(engine_test::WriteZip(
      zip, {{"Gamma/Gamma.exe", ReadFileBytes(BuildPath(L"tests\\e2e\\versioned-app-1.exe"))}, {"Gamma/a.txt", "a"}}));
  const std::string zipUrl = Utf8(zip);
  ASSERT_TRUE(run.Start(
      // Any system file of version 1.0 or later makes the runtime current.
      "[vcredist_x86]\nid=runtime\nfilename=vc.exe\nurl=http://127.0.0.1:{http_port}/files/vc.exe\nparameter=/q\n"
      "displayname=Tavo runtime\nminversion=1.0\ncheckfile=kernel32.dll\n" +
      Item("Alpha.exe", "alpha", "md5=" + run.md5 + "\n") + Item("Beta.exe", "beta", "md5=" + run.md5 + "\n") +
      "[action_gamma]\nid=gamma\nfilename=Gamma.zip\nurl=" + zipUrl +
      "\nuninstallid=Tavo gamma\ndisplayname=Tavo gamma\nmainfile=Gamma.exe\ncheckversion=yes\nnoshortcut=yes\n"))
      << run.server->startError();

  struct Expected {
    const char* id;
    const char* first;   // the first run's outcome
    const char* second;  // a second run's, with everything of the first in place
  };
  const Expected expected[] = {
      {"runtime", "already current", "already current"},
      {"alpha", "installed", "installed"},
      {"beta", "skipped", "skipped"},
      {"gamma", "installed", "already current"},
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first run" : "second run");
    const std::wstring resultFile = run.admin / (L"result" + std::to_wstring(round) + L".json");
    RunResult r = run.Run({L"/excludeapp", L"beta", L"/installpath", run.admin / L"programs", L"/result", resultFile});
    EXPECT_EQ(0u, r.exitCode) << Utf8(run.UsualLog());
    const json result = ReadResult(resultFile);
    ASSERT_FALSE(result.is_discarded());
    EXPECT_EQ(4u, result["components"].size()) << result.dump(1);
    for (const Expected& e : expected) {
      SCOPED_TRACE(e.id);
      const json* c = Component(result, e.id);
      ASSERT_TRUE(c) << result.dump(1);
      const std::string outcome = round == 0 ? e.first : e.second;
      EXPECT_EQ(outcome, (*c)["outcome"]);
      if (outcome != "installed") {
        EXPECT_TRUE((*c)["setupExitCode"].is_null()) << "nothing ran";
        EXPECT_EQ(0, (*c)["bytesDownloaded"]);
      }
    }
  }
  EXPECT_TRUE(run.server->RequestsFor("/files/vc.exe").empty());
  EXPECT_TRUE(run.server->RequestsFor("/files/Beta.exe").empty());
  EXPECT_TRUE(FakeSetupRuns(run.WorkFolder() + L"\\Beta.exe").empty());
}

TEST(AdministratorRunTest, AComponentWhoseSha256DoesNotMatchIsNeverRunAndOneThatMatchesInstalls) {
  AdministratorRun run;
  std::string upper = run.sha256;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string wrong = run.sha256;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  for (const wchar_t* name : {L"Good.exe", L"Cached.exe", L"Bad.exe"}) run.Serve(name);
  // The same bytes under every name: each MD5 matches, only Bad's SHA-256 does not.
  ASSERT_TRUE(run.Start(Item("Good.exe", "good", "md5=" + run.md5 + "\nsha256=" + upper + "\n") +
                        Item("Cached.exe", "cached", "md5=" + run.md5 + "\nsha256=" + run.sha256 + "\n") +
                        Item("Bad.exe", "bad", "md5=" + run.md5 + "\nsha256=" + wrong + "\n")))
      << run.server->startError();
  // Copies already in the working folder go through the same check.
  ASSERT_TRUE(CreateFolders(run.WorkFolder()));
  ASSERT_TRUE(WriteFileBytes(run.WorkFolder() + L"\\Cached.exe", run.setupBytes));
  ASSERT_TRUE(WriteFileBytes(run.WorkFolder() + L"\\Bad.exe", run.setupBytes));
  const std::wstring resultFile = run.admin / L"result.json";

  RunResult r = run.Run({L"/result", resultFile});
  const std::wstring log = run.UsualLog();
  EXPECT_EQ(0xFFFFFFFFu, r.exitCode) << Utf8(log);
  EXPECT_EQ(1u, run.Downloads("Good.exe"));
  EXPECT_EQ(1u, FakeSetupRuns(run.WorkFolder() + L"\\Good.exe").size());
  EXPECT_EQ(0u, run.Downloads("Cached.exe")) << "its copy passed both checks";
  EXPECT_EQ(1u, FakeSetupRuns(run.WorkFolder() + L"\\Cached.exe").size());
  EXPECT_GE(run.Downloads("Bad.exe"), 1u) << "the copy in the folder was not trusted";
  EXPECT_FALSE(FileExistsW(run.WorkFolder() + L"\\Bad.exe.log")) << "it never ran";
  EXPECT_NE(std::wstring::npos, log.find(L"] Error The SHA-256 of ")) << Utf8(log);
  EXPECT_NE(std::wstring::npos, log.find(L"\\Bad.exe is " + CryptoApiDigest(run.setupBytes, CALG_SHA_256) +
                                         L", the manifest names " + std::wstring(wrong.begin(), wrong.end()) +
                                         L": the file is refused."))
      << Utf8(log);

  const json result = ReadResult(resultFile);
  ASSERT_FALSE(result.is_discarded());
  const json* good = Component(result, "good");
  const json* bad = Component(result, "bad");
  ASSERT_TRUE(good && bad) << result.dump(1);
  EXPECT_EQ("installed", (*good)["outcome"]);
  EXPECT_EQ("failed", (*bad)["outcome"]);
  EXPECT_TRUE((*bad)["setupExitCode"].is_null());
}

}  // namespace
