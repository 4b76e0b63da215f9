// Silent runs of an installer built to trust one Ed25519 key: the manifest from the loopback
// account server (signature in the "X-Tavo-Signature" header) or from the local folder
// ("<name>.sig" beside it) is used only when its exact bytes carry a valid signature by that key;
// otherwise nothing is downloaded or run. The installer built without keys checks nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <openssl/evp.h>

#include "DriverTestSupport.h"
#include "net/NetTestSupport.h"

using namespace driver_test;
using namespace testing_support;
using nettest::json;
using nettest::TestServer;

namespace {

constexpr DWORD kFailed = 0xFFFFFFFF;
constexpr unsigned char kTrustedSeedStart = 0x01;  // the key the signed build trusts
constexpr unsigned char kOtherSeedStart = 0x65;

// Base64 of the Ed25519 signature of `content` by the key whose 32 seed bytes count up from `first`.
std::string Sign(const std::string& content, unsigned char first) {
  unsigned char seed[32];
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<unsigned char>(first + i);
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof(seed));
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char signature[64];
  size_t size = sizeof(signature);
  std::string text;
  if (key && context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestSign(context, signature, &size, reinterpret_cast<const unsigned char*>(content.data()),
                     content.size()) == 1) {
    unsigned char encoded[96] = {};
    const int length = EVP_EncodeBlock(encoded, signature, static_cast<int>(size));
    text.assign(reinterpret_cast<char*>(encoded), length);
  }
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return text;
}

std::wstring SignedBuild() { return BuildPath(L"tests\\e2e\\signed-build\\TavoInstaller.exe"); }

struct SignedRun {
  ScratchDir temp{L"temp"};
  ScratchDir files{L"files"};
  std::unique_ptr<TestServer> server;
  SignedRun() {
    WriteFileBytes(files / L"setup.exe", ReadFileBytes(BuildPath(L"tests\\e2e\\fake-setup.exe")));
    TestServer::Options options;
    options.root = files.path();
    server = std::make_unique<TestServer>(options);
  }
  // A manifest with one setup served from the test server.
  std::string Manifest() const {
    return "[setup]\nproductionname=Tavo Studio\n[action_signed]\nfilename=setup.exe\nurl=http://127.0.0.1:" +
           std::to_string(server->httpPort()) +
           "/files/setup.exe\nuninstallid=Tavo Signed\ndisplayname=Tavo Signed\nmainfile=Signed.exe\nparameter=/q\n";
  }
  RunResult Run(const std::wstring& exe) {
    RunOptions options;
    options.exe = exe;
    options.tempDir = temp.path();
    options.timeoutMs = 90000;
    options.env[L"TAVO_ACCOUNT_ORIGIN"] = server->Url(L"");
    return RunProgram({L"/silent"}, options);
  }
  std::wstring Log() const { return ReadInstallerLog(temp.path()); }
  size_t SetupDownloads() { return server->RequestsFor("/files/setup.exe").size(); }
};

TEST(SignedManifestTest, AServedManifestIsUsedOnlyWithAValidSignatureByTheTrustedKey) {
  enum Kind { kSigned, kHeaderInOtherLetters, kChangedByte, kOtherKey, kNoSignature, kTruncated };
  const struct {
    const char* what;
    Kind kind;
    const wchar_t* reason;  // empty: it installs
  } cases[] = {
      {"signed by the trusted key", kSigned, L""},
      {"header name in other letters", kHeaderInOtherLetters, L""},
      {"one changed byte", kChangedByte, L"does not match"},
      {"signed by another key", kOtherKey, L"does not match"},
      {"no signature", kNoSignature, L"no signature"},
      {"truncated header", kTruncated, L"not the Base64 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SignedRun run;
    ASSERT_TRUE(run.server->ok());
    // The manifest names the server's own port, so each run signs its own.
    std::string body = run.Manifest();
    std::string signature = Sign(body, c.kind == kOtherKey ? kOtherSeedStart : kTrustedSeedStart);
    ASSERT_EQ(88u, signature.size());
    if (c.kind == kChangedByte) body[body.find("Tavo Studio")] = 'S';
    if (c.kind == kTruncated) signature.resize(43);
    json route = {{"prefix", "/api/install/"}, {"body", body}};
    if (c.kind != kNoSignature)
      route["headers"] = {{c.kind == kHeaderInOtherLetters ? "x-tavo-signature" : "X-Tavo-Signature", signature}};
    ASSERT_TRUE(run.server->AddRoutes(json::array({route})));
    RunResult r = run.Run(SignedBuild());
    const std::wstring log = run.Log();
    EXPECT_NE(std::wstring::npos, log.find(L"must carry a signature by one of 1 trusted keys")) << Utf8(log);
    if (*c.reason == L'\0') {
      EXPECT_EQ(0u, r.exitCode) << Utf8(log);
      EXPECT_EQ(1u, run.SetupDownloads()) << Utf8(log);
      EXPECT_NE(std::wstring::npos, log.find(L"carries a valid signature")) << Utf8(log);
    } else {
      EXPECT_EQ(kFailed, r.exitCode) << Utf8(log);
      EXPECT_EQ(0u, run.SetupDownloads()) << "nothing the refused manifest names is fetched";
      EXPECT_NE(std::wstring::npos, log.find(L"The manifest ")) << Utf8(log);
      EXPECT_NE(std::wstring::npos, log.find(L" is refused: ")) << Utf8(log);
      EXPECT_NE(std::wstring::npos, log.find(c.reason)) << Utf8(log);
    }
  }
}

TEST(SignedManifestTest, ALocalManifestCarriesItsSignatureBesideIt) {
  SignedRun run;
  ASSERT_TRUE(run.server->ok());
  ScratchDir folder{L"local"};
  const std::wstring exe = folder / L"TavoInstaller.exe";
  ASSERT_TRUE(CopyFileW(SignedBuild().c_str(), exe.c_str(), FALSE));
  CreateFolders(folder / L"TavoInstaller");
  const std::string manifest = run.Manifest();
  const std::wstring path = folder / L"TavoInstaller\\Offline.ini";
  WriteFileBytes(path, manifest);

  RunResult unsigned_ = run.Run(exe);
  EXPECT_EQ(kFailed, unsigned_.exitCode) << Utf8(run.Log());
  EXPECT_NE(std::wstring::npos, run.Log().find(L"is refused: no signature")) << Utf8(run.Log());
  EXPECT_EQ(0u, run.SetupDownloads());

  WriteFileBytes(path + L".sig", Sign(manifest, kTrustedSeedStart) + "\n");
  RunResult signed_ = run.Run(exe);
  EXPECT_EQ(0u, signed_.exitCode) << Utf8(run.Log());
  EXPECT_EQ(1u, run.SetupDownloads()) << Utf8(run.Log());
}

// An update offer whose answer does not carry a valid signature by the trusted key starts
// nothing: the archive is never fetched, and the check fails as any failed check does.
TEST(SignedManifestTest, AnUpdateOfferWithoutAValidSignatureStartsNothing) {
  for (const bool otherKey : {true, false}) {
    SCOPED_TRACE(otherKey ? "signed by another key" : "no signature");
    ScratchDir temp{L"temp"};
    TestServer server;
    ASSERT_TRUE(server.ok());
    const std::string answer =
        json{{"code", 0},
             {"result", json::array({{{"appid", "0"},
                                      {"isForce", true},
                                      {"version", "9.0.0.0"},
                                      {"url", "http://127.0.0.1:" + std::to_string(server.httpPort()) +
                                                  "/files/TavoInstaller.zip"}}})}}
            .dump();
    json route = {{"path", "/api/update/check"}, {"body", answer}, {"content_type", "application/json"}};
    if (otherKey) route["headers"] = {{"X-Tavo-Signature", Sign(answer, kOtherSeedStart)}};
    ASSERT_TRUE(server.AddRoutes(json::array({route})));
    RunOptions options;
    options.exe = SignedBuild();
    options.tempDir = temp.path();
    options.env[L"TAVO_ACCOUNT_ORIGIN"] = server.Url(L"");
    options.timeoutMs = 120000;
    RunningProgram installer({}, options);
    HWND box = installer.WaitForWindow(L"Tavo Installer", 60000);
    ASSERT_NE(nullptr, box) << Utf8(ReadInstallerLog(temp.path()));
    EXPECT_EQ(L"Could not establish an internet connection.", MessageBoxText(box));
    const std::wstring log = ReadInstallerLog(temp.path());
    EXPECT_NE(std::wstring::npos, log.find(L"The update check answer is refused: ")) << Utf8(log);
    EXPECT_EQ(std::wstring::npos, log.find(L"Download self")) << Utf8(log);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_FALSE(installer.Wait(30000).timedOut);
    EXPECT_EQ(1u, server.RequestsFor("/api/update/check").size());
    EXPECT_TRUE(server.RequestsFor("/files/TavoInstaller.zip").empty()) << "the offered archive is never fetched";
  }
}

// The build without keys: the manifest without a signature installs as before, and the log says
// that nothing was checked.
TEST(SignedManifestTest, ABuildWithoutKeysChecksNothingAndSaysSo) {
  SignedRun run;
  ASSERT_TRUE(run.server->ok());
  ASSERT_TRUE(run.server->AddRoutes(json::array({{{"prefix", "/api/install/"}, {"body", run.Manifest()}}})));
  RunResult r = run.Run(InstallerExePath());
  EXPECT_EQ(0u, r.exitCode) << Utf8(run.Log());
  EXPECT_EQ(1u, run.SetupDownloads());
  EXPECT_NE(std::wstring::npos, run.Log().find(L"Signatures of manifests and update answers are not checked"))
      << Utf8(run.Log());
}

}  // namespace
