// The account server's origin and its override, the hub's settings file, the general settings
// and their request against the loopback server, and the manifest URL.
#include <gtest/gtest.h>

#include <windows.h>

#include "engine/ManifestFetch.h"
#include "net/NetTestSupport.h"
#include "services/ManifestUrl.h"
#include "services/ServerSettings.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

// Each case feeds one body to ApplyGeneralSettings and checks both retry fields, so the two values
// are taken only as a pair. A body without the interval, a zero interval, a negative count, a
// quoted number, 1e300, a JSON array, non-JSON text or an empty body all leave the values of a
// fresh RetryPolicy (10 and 30). A fractional 3.9 is not refused: it becomes 3.
TEST(ServerSettingsTest, GeneralSettingsAreTakenTogetherOrNotAtAll) {
  struct Case {
    const char* body;
    int numbers;
    int interval;
  };
  const Case cases[] = {
      {"{\"download_retry_numbers\":3,\"download_retry_interval\":5}", 3, 5},
      {"{\"download_retry_numbers\":3.9,\"download_retry_interval\":7}", 3, 7},  // any kind of number
      {"{\"download_retry_numbers\":3}", 10, 30},
      {"{\"download_retry_numbers\":3,\"download_retry_interval\":0}", 10, 30},
      {"{\"download_retry_numbers\":-1,\"download_retry_interval\":5}", 10, 30},
      {"{\"download_retry_numbers\":\"3\",\"download_retry_interval\":5}", 10, 30},
      {"{\"download_retry_numbers\":1e300,\"download_retry_interval\":5}", 10, 30},
      {"[3,5]", 10, 30},
      {"not json", 10, 30},
      {"", 10, 30},
  };
  for (const Case& c : cases) {
    // A new policy for each case, so a value applied by an earlier case cannot hide a refusal in a
    // later one.
    RetryPolicy policy;
    ApplyGeneralSettings(c.body, policy);
    // Streaming the body into the expectation names the failing case in the test output.
    EXPECT_EQ(c.numbers, policy.downloadRetryNumbers.load()) << c.body;
    EXPECT_EQ(c.interval, policy.downloadRetryInterval.load()) << c.body;
  }
}

// A true first argument stops the request whatever the id. For a false one, the cases show that
// "vl" anywhere in the id, in any letter case, also stops it: "tavoVLpro", "vl" and "abc_Vl" are
// all refused.
TEST(ServerSettingsTest, OnlyOnlineRunsOfNonVlIdsAskForSettings) {
  EXPECT_TRUE(WantsGeneralSettings(false, L"zbtq2"));
  EXPECT_FALSE(WantsGeneralSettings(true, L"zbtq2"));
  EXPECT_FALSE(WantsGeneralSettings(false, L"tavoVLpro"));
  EXPECT_FALSE(WantsGeneralSettings(false, L"vl"));
  EXPECT_FALSE(WantsGeneralSettings(false, L"abc_Vl"));
}

// Runs RequestGeneralSettings against the loopback test server with a single route. It checks that
// the answer is applied (4 and 9), that exactly one GET reached the route, and that an unreachable
// origin leaves the defaults alone.
TEST(ServerSettingsTest, TheRequestAsksWithGetAndAppliesTheAnswer) {
  nettest::TestServer::Options options;
  options.routes = {{"path", "/api/setting/general"},
                    {"body", "{\"download_retry_numbers\":4,\"download_retry_interval\":9}"}};
  nettest::TestServer server(options);
  ASSERT_TRUE(server.ok()) << server.startError();
  // The override is a process environment variable, so it stays set for every later call in this
  // process until it is removed below.
  SetEnvironmentVariableW(kAccountOriginVariable, server.Url(L"").c_str());
  RetryPolicy policy;
  RequestGeneralSettings(policy);
  EXPECT_EQ(4, policy.downloadRetryNumbers.load());
  EXPECT_EQ(9, policy.downloadRetryInterval.load());
  // Exactly one request: a successful answer is neither repeated nor retried.
  auto requests = server.RequestsFor("/api/setting/general");
  ASSERT_EQ(1u, requests.size());
  // The test server, like a standard web server, answers 400 to any other spelling.
  EXPECT_EQ("GET", requests[0]["method"].get<std::string>());

  // Nothing answers: the defaults stay.
  SetEnvironmentVariableW(kAccountOriginVariable, (L"http://127.0.0.1:" + std::to_wstring(nettest::ClosedPort())).c_str());
  RetryPolicy untouched;
  RequestGeneralSettings(untouched);
  EXPECT_EQ(10, untouched.downloadRetryNumbers.load());
  // A null value deletes the variable, so later tests see the built-in origin again.
  SetEnvironmentVariableW(kAccountOriginVariable, nullptr);
}

// ParseAccountOrigin accepts an http or https scheme in any letter case, followed by a host and an
// optional port, and drops one trailing slash. It refuses other schemes, a missing scheme, an
// empty host, a path, a query, user info and a space in the host.
TEST(ServerSettingsTest, TheOriginOverrideMustBeAnHttpOrigin) {
  struct Case {
    const wchar_t* value;
    const wchar_t* origin;  // null: refused
  };
  const Case cases[] = {
      {L"http://127.0.0.1:40001", L"http://127.0.0.1:40001"},
      {L"HTTPS://account.test/", L"HTTPS://account.test"},
      {L"ftp://127.0.0.1", nullptr},
      {L"127.0.0.1:40001", nullptr},
      {L"http://", nullptr},
      {L"http://host/api", nullptr},
      {L"http://host?x=1", nullptr},
      {L"http://user@host", nullptr},
      {L"http://ho st", nullptr},
  };
  for (const Case& c : cases) {
    // Pre-filled so the check below proves that a refused value leaves the output untouched.
    std::wstring origin = L"unchanged";
    EXPECT_EQ(c.origin != nullptr, ParseAccountOrigin(c.value, origin)) << testing::PrintToString(std::wstring(c.value));
    EXPECT_EQ(c.origin ? c.origin : L"unchanged", origin);
  }
  // An override that does not parse is ignored rather than used, and the built-in origin is
  // returned.
  SetEnvironmentVariableW(kAccountOriginVariable, L"not an origin");
  EXPECT_EQ(L"https://account.tavo.example", AccountServerOrigin());
  SetEnvironmentVariableW(kAccountOriginVariable, L"http://127.0.0.1:5/");
  // The override's trailing slash is dropped before the path is appended, giving a single slash
  // between port and path.
  EXPECT_EQ(L"http://127.0.0.1:5/api/setting/general", AccountServerUrl(L"/api/setting/general"));
  SetEnvironmentVariableW(kAccountOriginVariable, nullptr);
  EXPECT_EQ(L"https://account.tavo.example", AccountServerOrigin());
}

// ReadHubSettingFrom succeeds only when the file holds a JSON object whose key, matched
// case-sensitively, has a string value. The value's UTF-8 is widened, so the bytes C3 A4 become
// U+00E4. A number, an array, broken JSON or a missing file gives false.
TEST(ServerSettingsTest, HubSettingsAreStringsOfAJsonObject) {
  ScratchDir dir;
  struct Case {
    const char* text;
    const char* key;
    const wchar_t* value;  // null: nothing
  };
  const Case cases[] = {
      {"{\"versionServer\":\"https://v.test/check\",\"accountServer\":\"https://a.test\"}", "versionServer",
       L"https://v.test/check"},
      {"{\"accountServer\":\"https://\xC3\xA4.test\"}", "accountServer", L"https://\u00e4.test"},
      {"{\"versionServer\":42}", "versionServer", nullptr},
      {"{\"VersionServer\":\"x\"}", "versionServer", nullptr},  // keys are case-sensitive
      {"[\"versionServer\"]", "versionServer", nullptr},
      {"{broken", "versionServer", nullptr},
  };
  for (const Case& c : cases) {
    // The same file is rewritten for every case, so each read sees only its own text.
    WriteFileBytes(dir / L"TavoHubSettings.json", c.text);
    std::wstring value = L"unchanged";
    EXPECT_EQ(c.value != nullptr, ReadHubSettingFrom(dir / L"TavoHubSettings.json", c.key, value)) << c.text;
    // The value is compared only on success; the cases put no demand on it after a refusal.
    if (c.value) EXPECT_EQ(c.value, value);
  }
  std::wstring value;
  EXPECT_FALSE(ReadHubSettingFrom(dir / L"missing.json", "versionServer", value));
  // Only the tail of the path is checked, since the folder above it depends on the machine.
  EXPECT_NE(std::wstring::npos, HubSettingsPath().find(L"\\Tavo\\Tavo Hub\\TavoHubSettings.json"));
}

TEST(ManifestFetchTest, UrlCarriesTheCutIdArchitectureVersionAndTestMarker) {
  const std::wstring o = L"https://account.tavo.example";
  EXPECT_EQ(o + L"/api/install/zbtq2?arch=x64&instver=3.0.3.17", ManifestUrl(o, L"zbtq2", true, L"C:\\a\\Setup.exe"));
  EXPECT_EQ(o + L"/api/install/zbtq2?instver=3.0.3.17", ManifestUrl(o, L"zbtq2_x_y", false, L"C:\\a\\Setup.exe"));
  EXPECT_EQ(o + L"/api/install/zbtq2?instver=3.0.3.17&test=2",
            ManifestUrl(o, L"zbtq2", false, L"C:\\a\\TavoInstaller-TESTING.EXE"));
  EXPECT_EQ(o + L"/api/install/?instver=3.0.3.17", ManifestUrl(o, L"_abc", false, L"C:\\testing.exe"));
  // The fetch step downloads the given URL under the fixed name TavoInstaller.ini.
  InstallStep step = ManifestFetchStep(L"u");
  EXPECT_EQ(StepType::FetchManifest, step.type);
  EXPECT_EQ(L"TavoInstaller.ini", step.download_data.Name);
  EXPECT_EQ(L"u", step.download_data.URL);
}

// The id passes the folder-name check with characters that end or split a URL path.
TEST(ManifestFetchTest, UrlEscapesTheId) {
  // The id is percent-encoded from its UTF-8 bytes, so é becomes %C3%A9. Letters, digits, '-', '.'
  // and '~' pass through unchanged. The cut at '_' happens before escaping: "x#y_z" gives "x%23y".
  const struct {
    const wchar_t* id;
    const wchar_t* path;
  } cases[] = {
      {L"a#b", L"a%23b"},
      {L"a&test=2", L"a%26test%3D2"},
      {L"100%", L"100%25"},
      {L"my id", L"my%20id"},
      {L"a+b;c'", L"a%2Bb%3Bc%27"},
      {L"Az09-.~", L"Az09-.~"},
      {L"caf\u00e9", L"caf%C3%A9"},
      {L"x#y_z", L"x%23y"},
  };
  // Nothing listens on this origin; ManifestUrl only builds text and sends no request.
  const std::wstring o = L"http://127.0.0.1:1";
  for (const auto& c : cases)
    EXPECT_EQ(o + L"/api/install/" + c.path + L"?instver=3.0.3.17", ManifestUrl(o, c.id, false, L"C:\\a\\Setup.exe"))
        << c.id;
}

}  // namespace
