/*
 * Tests how the proxy resolver picks a proxy for a URL from settings the test writes into a
 * sandboxed registry: a PAC script served by a local test server or kept on a local drive, a
 * static proxy, the LAN ProxyServer value, and the settings of the explorer user found through a
 * replaceable shell-window source. Each test writes settings and then checks the string
 * ResolveProxyForUrl returns, the log lines ApplyProxySettings adds, and sometimes the host and
 * port DownloadHeader puts into a request spec. The fixture's scratch directory, registry sandbox
 * and log capture live for one test only.
 */
#include <winsock2.h>

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "common/TextConvert.h"
#include "net/ProxyResolver.h"
#include "net/RequestEngine.h"
#include "support/TestSupport.h"

namespace nettest {
namespace {

using testing_support::ScratchDir;

// PAC script served by the test server: direct.test goes DIRECT, and every other host goes to the
// server's own proxy port, then DIRECT. The tests expect server.ProxyAddress() back, so they rely
// on the server filling in {proxy_port} before it serves the body.
const char kPacTemplate[] =
    "function FindProxyForURL(url, host) {\n"
    "  if (host == \"direct.test\") return \"DIRECT\";\n"
    "  return \"PROXY 127.0.0.1:{proxy_port}; DIRECT\";\n"
    "}\n";

class ProxyResolverTest : public ::testing::Test {
 protected:
  // Clears the replacement set by SetShellWindowSourceForTesting, because the explorer-user test
  // points it at a lambda holding a window that the test destroys itself.
  void TearDown() override { SetShellWindowSourceForTesting(nullptr); }

  // Runs ApplyProxySettings on a fresh WinHTTP session and returns the log lines it added.
  std::wstring Apply(const std::wstring& url) {
    // Takes the log's length before the call, so that substr returns only what this one
    // ApplyProxySettings call wrote.
    const size_t before = log.Text().size();
    // The session starts without a proxy, so any proxy type logged afterwards was set by
    // ApplyProxySettings.
    HINTERNET session = ::WinHttpOpen(L"test", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    ApplyProxySettings(url, session);
    ::WinHttpCloseHandle(session);
    return log.Text().substr(before);
  }

  static bool Has(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

  // Also checks the contract of ResolveProxyForUrl: it returns true exactly when it fills proxy
  // with a non-empty string. A DIRECT answer therefore comes back as false with an empty string.
  std::wstring Resolve(const std::wstring& url) {
    std::wstring proxy;
    const bool found = ResolveProxyForUrl(url, proxy);
    EXPECT_EQ(found, !proxy.empty());
    return proxy;
  }

  // Declaration order matters: members are built in this order, and log takes scratch.path(), so
  // scratch must come first.
  ScratchDir scratch;
  RegistrySandbox registry;
  LogCapture log{scratch.path()};
};

TEST_F(ProxyResolverTest, PacScriptIsEvaluatedForTheUrl) {
  TestServer server(
      TestServer::Options{false, true, L"", json::array({{{"path", "/proxy.pac"}, {"body", kPacTemplate}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  IeConnectionSettings settings;
  settings.pacUrl = WideToUtf8(server.Url(L"/proxy.pac"));
  ASSERT_TRUE(WriteIeConnectionSettings(settings));

  // Neither host has to exist: the PAC script only compares host names, and the proxy it names is
  // the local server.
  EXPECT_EQ(Resolve(L"http://downloads.test/a.zip"), server.ProxyAddress());
  // DIRECT yields the empty string, not the word DIRECT.
  EXPECT_EQ(Resolve(L"http://direct.test/a.zip"), L"");

  std::wstring lines = Apply(L"http://downloads.test/a.zip");
  // With only a PAC URL in the settings, the log shows no static proxy and the PAC URL exactly as
  // it was written.
  EXPECT_TRUE(Has(lines, L"IE proxy config - fAutoDetect:0, Proxy:(null), AutoConfigUrl:" + server.Url(L"/proxy.pac")));
  EXPECT_TRUE(Has(lines, L"PAC loaded successfully, size: "));
  EXPECT_TRUE(Has(lines, L"ApplyProxySettings use PAC proxy: " + server.ProxyAddress())) << lines;
  EXPECT_TRUE(Has(lines, L"Final proxy type: 3"));

  lines = Apply(L"http://direct.test/a.zip");
  EXPECT_TRUE(Has(lines, L"PAC returned DIRECT")) << lines;
  EXPECT_TRUE(Has(lines, L"ApplyProxySettings no proxy from IE/PAC"));
  EXPECT_TRUE(Has(lines, L"Final proxy type: 1"));

  // The download spec takes the PAC's proxy apart into host and port.
  TransferTask task;
  // A nonzero offset checks that DownloadHeader carries the resume point into rangeStart, next to
  // the proxy fields taken from the PAC answer.
  task.resumeOffset = 123;
  HttpRequestSpec spec = DownloadHeader(task, L"http://downloads.test/a.zip");
  EXPECT_EQ(spec.proxyHost, L"127.0.0.1");
  EXPECT_EQ(spec.proxyPort, server.proxyPort());
  EXPECT_EQ(spec.rangeStart, 123);
  EXPECT_EQ(spec.url, L"http://downloads.test/a.zip");
}

TEST_F(ProxyResolverTest, UnusablePacScriptFallsBackToTheProxyNamedInItsText) {
  // broken.pac lacks its closing brace, so it cannot be run, yet its text still names a proxy. The
  // other script has a syntax error, and its text holds no PROXY host:port at all.
  TestServer server(TestServer::Options{
      false, false, L"",
      json::array({{{"path", "/broken.pac"}, {"body", "function FindProxyForURL(u, h) { return \"PROXY gw.corp:8080\"; "}},
                   {{"path", "/empty.pac"}, {"body", "function FindProxyForURL(u, h) { return DIRECT + ; }"}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  IeConnectionSettings settings;
  settings.pacUrl = WideToUtf8(server.Url(L"/broken.pac"));
  ASSERT_TRUE(WriteIeConnectionSettings(settings));
  EXPECT_EQ(Resolve(L"http://downloads.test/a.zip"), L"gw.corp:8080");
  std::wstring lines = Apply(L"http://downloads.test/a.zip");
  EXPECT_TRUE(Has(lines, L"WinHttpGetProxyForUrl PAC failed, error: "));
  EXPECT_TRUE(Has(lines, L"ApplyProxySettings use PAC script fallback proxy: gw.corp:8080"));

  // Here the text scan finds nothing either, so no proxy is used at all.
  settings.pacUrl = WideToUtf8(server.Url(L"/empty.pac"));
  ASSERT_TRUE(WriteIeConnectionSettings(settings));
  EXPECT_EQ(Resolve(L"http://downloads.test/a.zip"), L"");
  lines = Apply(L"http://downloads.test/a.zip");
  EXPECT_TRUE(Has(lines, L"PAC script fallback proxy extraction failed"));
  EXPECT_TRUE(Has(lines, L"ApplyProxySettings no proxy from IE/PAC"));
  EXPECT_TRUE(Has(lines, L"Final proxy type: 1"));
}

TEST_F(ProxyResolverTest, PacFilesOnLocalDrivesAreReadFromTheRegistryLocation) {
  // The file name has a blank, so the localhost spelling below needs a %20 escape for it.
  const std::wstring pac = scratch / L"local proxy.pac";
  ASSERT_TRUE(testing_support::WriteFileBytes(
      pac, "function FindProxyForURL(u, h) { return \"PROXY file.corp:3128\"; }\n"));
  // AutoConfigURL holds a plain Windows path, not a URL; NormalizePacUrl turns it into a file URL
  // that LoadPacScript can read.
  ASSERT_TRUE(WriteInternetSetting(HKEY_CURRENT_USER, kInternetSettingsKey, L"AutoConfigURL", pac));

  std::string script;
  EXPECT_TRUE(LoadPacScript(NormalizePacUrl(pac), script));
  EXPECT_NE(script.find("file.corp:3128"), std::string::npos);
  // The "http://localhost/C%3a/..." spelling of the same file.
  std::wstring localhost = L"http://localhost/" + pac.substr(0, 1) + L"%3a" + pac.substr(2);
  for (auto& c : localhost) {
    if (c == L'\\') c = L'/';
  }
  size_t blank = localhost.find(L' ');
  localhost.replace(blank, 1, L"%20");
  EXPECT_TRUE(LoadPacScript(NormalizePacUrl(localhost), script));
  // A path to a file that does not exist fails to load; it does not yield an empty script.
  EXPECT_FALSE(LoadPacScript(NormalizePacUrl(scratch / L"missing.pac"), script));

  EXPECT_EQ(Resolve(L"http://downloads.test/a.zip"), L"file.corp:3128");
  std::wstring lines = Apply(L"http://downloads.test/a.zip");
  // When the setting comes from the registry, the raw path is logged as written, not its file-URL
  // form.
  EXPECT_TRUE(Has(lines, L"ApplyProxySettings use PAC from registry: " + pac));
  EXPECT_TRUE(Has(lines, L"PAC loaded successfully, size: "));
  EXPECT_TRUE(Has(lines, L"file.corp:3128"));
  EXPECT_TRUE(Has(lines, L"Final proxy type: 3"));
}

TEST_F(ProxyResolverTest, ExplorerUsersSettingsServeAnElevatedInstallerOfAnotherAccount) {
  TestServer server(
      TestServer::Options{false, true, L"", json::array({{{"path", "/user.pac"}, {"body", kPacTemplate}}})});
  ASSERT_TRUE(server.ok()) << server.startError();

  // Without a shell window there is no explorer user.
  SetShellWindowSourceForTesting([] { return static_cast<HWND>(nullptr); });
  // Without a window the lookup yields no key, and the resolver falls through both registry
  // sources to no proxy.
  EXPECT_EQ(ExplorerUserKey(), L"");
  std::wstring lines = Apply(L"http://downloads.test/a.zip");
  EXPECT_TRUE(Has(lines, L"Registry AutoConfigURL is empty or unavailable, RegGetValue status: 2"));
  EXPECT_TRUE(Has(lines, L"Explorer user AutoConfigURL is empty or unavailable, RegGetValue status: 13"));
  EXPECT_TRUE(Has(lines, L"Final proxy type: 1"));

  // The desktop shell's window belongs to this process here, so its user is this test's user.
  HWND shell = ::CreateWindowExW(0, L"STATIC", L"shell", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(shell, nullptr);
  SetShellWindowSourceForTesting([shell] { return shell; });
  const std::wstring key = ExplorerUserKey();
  // The key is a path under HKEY_USERS: it starts with the owning user's SID and ends in the
  // Internet Settings subkey.
  ASSERT_EQ(key.rfind(L"S-1-5-", 0), 0u) << key;
  EXPECT_NE(key.find(L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"), std::wstring::npos);

  // The value is written under HKEY_USERS with that key, not into the current-user settings, so
  // the resolver can reach it only through the explorer-user lookup.
  ASSERT_TRUE(WriteInternetSetting(HKEY_USERS, key, L"AutoConfigURL", server.Url(L"/user.pac")));
  EXPECT_EQ(Resolve(L"http://downloads.test/a.zip"), server.ProxyAddress());
  lines = Apply(L"http://downloads.test/a.zip");
  EXPECT_TRUE(Has(lines, L"ApplyProxySettings use PAC from explorer user registry: " + server.Url(L"/user.pac")));
  EXPECT_TRUE(Has(lines, L"ApplyProxySettings use PAC proxy: " + server.ProxyAddress())) << lines;

  // The explorer user's manual proxy wins over a PAC script, but only while it is enabled.
  ASSERT_TRUE(WriteInternetSetting(HKEY_USERS, key, L"ProxyServer", L"http=a.corp:80;https=b.corp:443"));
  ASSERT_TRUE(WriteInternetSettingDword(HKEY_USERS, key, L"ProxyEnable", 0));
  // With ProxyEnable at 0, the PAC answer is used again even though ProxyServer is set.
  EXPECT_EQ(Resolve(L"http://downloads.test/a.zip"), server.ProxyAddress());
  ASSERT_TRUE(WriteInternetSettingDword(HKEY_USERS, key, L"ProxyEnable", 1));
  EXPECT_EQ(Resolve(L"http://downloads.test/a.zip"), L"b.corp:443");
  lines = Apply(L"http://downloads.test/a.zip");
  EXPECT_TRUE(Has(lines, L"ApplyProxySettings use explorer manual proxy: b.corp:443"));
  ::DestroyWindow(shell);
}

TEST_F(ProxyResolverTest, StaticProxyOfTheCurrentAccount) {
  // Each row gives the static proxy written into the IE settings, what ResolveProxyForUrl returns
  // for an http URL, and what QueryIEProxy reports as kind and text. Resolve returns the first ';'
  // entry unchanged, prefix and all. QueryIEProxy picks one host:port, prefers https (second row)
  // and gives socks entries their own kind.
  struct Case {
    const char* proxy;
    const wchar_t* resolved;
    int kind;
    const char* text;
  } cases[] = {
      {"127.0.0.1:3128", L"127.0.0.1:3128", kIeProxyFound, "127.0.0.1:3128"},
      {"http=a.corp:1;https=b.corp:2", L"http=a.corp:1", kIeProxyFound, "b.corp:2"},
      {"http=a.corp:1", L"http=a.corp:1", kIeProxyFound, "a.corp:1"},
      {"socks=s.corp:1080", L"socks=s.corp:1080", kIeProxySocks, "s.corp:1080"},
      {"", L"", kIeProxyNone, ""},
  };
  for (const auto& c : cases) {
    IeConnectionSettings settings;
    settings.proxy = c.proxy;
    ASSERT_TRUE(WriteIeConnectionSettings(settings));
    EXPECT_EQ(Resolve(L"http://downloads.test/a.zip"), c.resolved) << c.proxy;
    // kind starts at 99, a value no row expects, so the check below proves QueryIEProxy writes it
    // on every path, the empty one included.
    int kind = 99;
    std::string text;
    // QueryIEProxy returns the same kind it writes out.
    EXPECT_EQ(QueryIEProxy(kind, text), c.kind) << c.proxy;
    EXPECT_EQ(kind, c.kind) << c.proxy;
    EXPECT_EQ(text, c.text) << c.proxy;
  }
  IeConnectionSettings settings;
  settings.proxy = "127.0.0.1:3128";
  ASSERT_TRUE(WriteIeConnectionSettings(settings));
  std::wstring lines = Apply(L"http://downloads.test/a.zip");
  EXPECT_TRUE(Has(lines, L"IE proxy config - fAutoDetect:0, Proxy:127.0.0.1:3128, AutoConfigUrl:(null)"));
  EXPECT_TRUE(Has(lines, L"ApplyProxySettings use static proxy: 127.0.0.1:3128"));
  EXPECT_TRUE(Has(lines, L"Final proxy type: 3"));
  // A default TransferTask has no resume offset; the static host:port is split into host and port
  // just as a PAC answer is.
  HttpRequestSpec spec = DownloadHeader(TransferTask(), L"http://downloads.test/a.zip");
  EXPECT_EQ(spec.proxyHost, L"127.0.0.1");
  EXPECT_EQ(spec.proxyPort, 3128);
}

TEST_F(ProxyResolverTest, LanProxyServerFollowsProxyEnable) {
  ASSERT_TRUE(WriteInternetSettingDword(HKEY_CURRENT_USER, kInternetSettingsKey, L"ProxyEnable", 1));
  ASSERT_TRUE(WriteInternetSetting(HKEY_CURRENT_USER, kInternetSettingsKey, L"ProxyServer", L"lan.corp:8080"));
  // The test reads again after each registry change, then checks LanProxyServer, which returns
  // what that read stored.
  ReadLanProxyServer();
  EXPECT_EQ(LanProxyServer(), "lan.corp:8080");
  EXPECT_TRUE(log.Contains(L"Proxy: lan.corp:8080"));

  // With ProxyEnable at 0 the stored value is empty, although ProxyServer is still set.
  ASSERT_TRUE(WriteInternetSettingDword(HKEY_CURRENT_USER, kInternetSettingsKey, L"ProxyEnable", 0));
  ReadLanProxyServer();
  EXPECT_EQ(LanProxyServer(), "");
}

}  // namespace
}  // namespace nettest
