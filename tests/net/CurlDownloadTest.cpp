#include <winsock2.h>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "common/TextConvert.h"
#include "net/CurlDownload.h"
#include "net/ProxyResolver.h"
#include "support/TestSupport.h"

namespace nettest {
namespace {

using testing_support::ReadFileBytes;
using testing_support::ScratchDir;

class CurlDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPreferDirectModeForTesting(); }

  // The LAN proxy the libcurl road reads first, as the user's manual proxy setting.
  void UseLanProxy(const std::wstring& proxy) {
    ASSERT_TRUE(WriteInternetSettingDword(HKEY_CURRENT_USER, kInternetSettingsKey, L"ProxyEnable", 1));
    ASSERT_TRUE(WriteInternetSetting(HKEY_CURRENT_USER, kInternetSettingsKey, L"ProxyServer", proxy));
    ReadLanProxyServer();
  }

  ScratchDir scratch;
  RegistrySandbox registry;
  LogCapture log{scratch.path()};
  CurlProgressCallback noProgress;
};

TEST_F(CurlDownloadTest, DownloadsThroughTheLanProxyWithProgress) {
  TestServer server(TestServer::Options{false, true, L"", json()});
  ASSERT_TRUE(server.ok()) << server.startError();
  UseLanProxy(server.ProxyAddress());
  EXPECT_EQ(LanProxyServer(), WideToUtf8(server.ProxyAddress()));
  EXPECT_TRUE(log.Contains(L"Proxy: " + server.ProxyAddress()));

  int64_t lastDone = 0, lastTotal = 0;
  CurlProgressCallback progress = [&](int64_t done, int64_t total) {
    lastDone = done;
    lastTotal = total;
    return 0;
  };
  const std::wstring path = scratch / L"viaproxy.bin";
  EXPECT_EQ(CurlDownload(WideToUtf8(server.Url(L"/virtual/200000")), path, progress), 200);
  EXPECT_SAME_BYTES(ReadFileBytes(path), SyntheticBytes(0, 200000));
  EXPECT_EQ(lastDone, 200000);
  EXPECT_EQ(lastTotal, 200000);
  EXPECT_EQ(server.RequestsFor("/virtual/200000", "proxy").size(), 1u);
  EXPECT_TRUE(log.Contains(L"Succeed on access: " + server.Url(L"/virtual/200000")));
  EXPECT_FALSE(PreferDirectMode());
}

TEST_F(CurlDownloadTest, RefusingProxyIsRetriedDirectlyAndThenSkipped) {
  TestServer server(TestServer::Options{false, true, L"", json()});
  ASSERT_TRUE(server.ok()) << server.startError();
  for (const char* mode : {"close", "reset"}) {
    ResetPreferDirectModeForTesting();
    ASSERT_TRUE(server.SetProxyMode(mode));
    UseLanProxy(server.ProxyAddress());
    const std::wstring url = server.Url(L"/virtual/30000");
    const std::wstring path = scratch / L"direct.bin";
    EXPECT_EQ(CurlDownload(WideToUtf8(url), path, noProgress), 200) << mode;
    EXPECT_SAME_BYTES(ReadFileBytes(path), SyntheticBytes(0, 30000)) << mode;
    EXPECT_TRUE(PreferDirectMode()) << mode;
    EXPECT_TRUE(log.Contains(L"Curl with proxy failed, retry direct: " + url));
    EXPECT_TRUE(log.Contains(L"Curl direct fallback succeeded, enable prefer direct mode."));
  }
  const size_t proxied = server.RequestsFor("/virtual/30000", "proxy").size();
  const std::wstring next = server.Url(L"/virtual/100");
  EXPECT_EQ(CurlDownload(WideToUtf8(next), scratch / L"next.bin", noProgress), 200);
  EXPECT_TRUE(log.Contains(L"Curl prefer direct mode is enabled, skip proxy: " + next));
  EXPECT_EQ(server.RequestsFor("/virtual/30000", "proxy").size() + server.RequestsFor("/virtual/100", "proxy").size(),
            proxied);
}

TEST_F(CurlDownloadTest, DirectRetryDoesNotKeepWhatTheProxiedAttemptWrote) {
  // Through the proxy the body breaks off half way; the direct retry must start the file anew.
  TestServer server(TestServer::Options{
      false, true, L"",
      json::array({{{"path", "/virtual/40000"}, {"virtual_size", 40000}, {"body_mode", "drop"}, {"cut_at", 15000},
                    {"times", 1}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  UseLanProxy(server.ProxyAddress());
  const std::wstring path = scratch / L"clean.bin";
  EXPECT_EQ(CurlDownload(WideToUtf8(server.Url(L"/virtual/40000")), path, noProgress), 200);
  EXPECT_SAME_BYTES(ReadFileBytes(path), SyntheticBytes(0, 40000));
  EXPECT_EQ(server.RequestsFor("/virtual/40000", "proxy").size(), 1u);
}

TEST_F(CurlDownloadTest, RedirectLoopsAreFetchedAtMostElevenTimes) {
  TestServer server(TestServer::Options{false, false, L"",
                                        json::array({{{"path", "/loop"}, {"redirect", "/loop"}},
                                                     {{"path", "/nowhere"}, {"status", 302}, {"body", "moved"}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  for (const char* path : {"/loop", "/nowhere"}) {
    EXPECT_EQ(CurlDownload(WideToUtf8(server.Url(Utf8ToWide(path))), scratch / L"loop.bin", noProgress), 302) << path;
    EXPECT_EQ(server.RequestsFor(path).size(), 11u) << path;
  }
  EXPECT_TRUE(log.Contains(L"RedirectTimes:10, RedirectURL: " + server.Url(L"/nowhere") +
                           L", RedirectResponescode: 302"));
}

TEST_F(CurlDownloadTest, BodiesCutOffAfterAnOkStatusAreNotReportedAsOk) {
  TestServer server(TestServer::Options{
      false, false, L"",
      json::array({{{"path", "/dropped"}, {"body", std::string(5000, 'd')}, {"body_mode", "drop"}, {"cut_at", 2000}},
                   {{"path", "/short"}, {"body", std::string(5000, 's')}, {"body_mode", "short"}, {"cut_at", 1000}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  for (const wchar_t* path : {L"/dropped", L"/short"}) {
    EXPECT_EQ(CurlDownload(WideToUtf8(server.Url(path)), scratch / L"cut.bin", noProgress), 0) << path;
  }
}

TEST_F(CurlDownloadTest, UnreachableServerGivesStatusZeroAndTheErrorText) {
  const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(ClosedPort()) + L"/x";
  EXPECT_EQ(CurlDownload(WideToUtf8(url), scratch / L"x.bin", noProgress), 0);
  EXPECT_TRUE(log.Contains(L"Failed on access: " + url + L", status error:0, error: Couldn't connect to server, res: 7"));
}

TEST_F(CurlDownloadTest, HttpsWithASelfSignedCertificateAndAnExistingFileReplaced) {
  TestServer server(TestServer::Options{true, false, L"", json()});
  ASSERT_TRUE(server.ok()) << server.startError();
  const std::wstring path = scratch / L"tls.bin";
  ASSERT_TRUE(testing_support::WriteFileBytes(path, std::string(90000, 'o')));  // a resume has no meaning here
  EXPECT_EQ(CurlDownload(WideToUtf8(server.HttpsUrl(L"/virtual/5000")), path, noProgress), 200) << log.Text();
  EXPECT_SAME_BYTES(ReadFileBytes(path), SyntheticBytes(0, 5000));
}

}  // namespace
}  // namespace nettest
