/*
 * Tests the install and uninstall usage statistics: the event name and outcome chosen from a run's
 * flags, the JSON record text, when statistics are suppressed, the padding and lengths of the
 * encrypted record, and the send to a local server that decrypts what it receives. A UsageStats is
 * armed by InitUsageStats and its flags are set; SendUsageStats then builds the record, encrypts
 * it, Base64-encodes it and posts it, at most once per object. The send tests point the account
 * origin environment variable at the test server and clear it again in TearDown.
 */
#include <winsock2.h>

#include <gtest/gtest.h>

#include "net/NetTestSupport.h"
#include "common/TextConvert.h"
#include "telemetry/StatsCipher.h"
#include "telemetry/UsageStats.h"

namespace {

using nettest::json;
using nettest::RegistrySandbox;
using nettest::TestServer;
using testing_support::LogCapture;
using testing_support::ScratchDir;

// For an install, the id goes into the third argument and the second is empty. For an uninstall,
// the id goes into the second and the third gets a fixed id.
UsageStats Armed(bool install, const std::wstring& id, bool online) {
  UsageStats stats;
  stats.InitUsageStats(install, install ? L"" : id, install ? id : L"zbtq2");
  stats.manifestOnline = online;
  return stats;
}

TEST(UsageStatsRules, EventNamesAndOutcomes) {
  struct Case {
    const char* what;
    bool install;
    std::wstring id;
    bool online, cancelled, downloadOk, succeeded;
    std::string name, outcome;
  };
  // The id splits at its first '_' into a prefix and a product part, so "ab_c_d" gives prefix "ab"
  // and product "c_d". With no '_' the product part takes its default. "stub" follows the prefix
  // only for an online manifest. Cancel outranks a failed download, which outranks the success
  // flag. A local manifest never reports downloadfailed. An uninstall name carries the target and
  // no version.
  const Case cases[] = {
      {"online manifest", true, L"zbtq2", true, false, true, true, "tavo.installer.zbtq2stub.tavo_3_0_3_17", "success"},
      {"product after the first _", true, L"zbtq2_tavoplus", true, false, true, false,
       "tavo.installer.zbtq2stub.tavoplus_3_0_3_17", "failed"},
      {"only the first _ splits", true, L"ab_c_d", false, false, true, true, "tavo.installer.ab.c_d_3_0_3_17", "success"},
      {"cancel wins over a failed download", true, L"zbtq2", true, true, false, true,
       "tavo.installer.zbtq2stub.tavo_3_0_3_17", "cancel"},
      {"failed download wins over success", true, L"zbtq2", true, false, false, true,
       "tavo.installer.zbtq2stub.tavo_3_0_3_17", "downloadfailed"},
      {"local manifest: no stub, no downloadfailed", true, L"zbtq2", false, false, false, true,
       "tavo.installer.zbtq2.tavo_3_0_3_17", "success"},
      {"uninstall", false, L"Tavo Player", false, false, true, false, "tavo.installer.uninstall.Tavo Player", "failed"},
  };
  for (const Case& c : cases) {
    UsageStats stats = Armed(c.install, c.id, c.online);
    stats.cancelled = c.cancelled;
    stats.downloadOk = c.downloadOk;
    stats.succeeded = c.succeeded;
    EXPECT_EQ(UsageEventName(stats), c.name) << c.what;
    EXPECT_EQ(UsageOutcome(stats), c.outcome) << c.what;
  }
}

TEST(UsageStatsRules, RecordTextWithAndWithoutTheOffer) {
  UsageStats stats = Armed(true, L"zbtq2", true);
  stats.succeeded = true;
  const std::string name = "tavo.installer.zbtq2stub.tavo_3_0_3_17";
  // The record always holds a start entry and the outcome entry.
  EXPECT_EQ(UsageEventRecord(stats), "{\"event\":{\"" + name + ".start\":1,\"" + name + ".success\":1}}");
  stats.offerShown = true;
  EXPECT_EQ(UsageEventRecord(stats),
            "{\"event\":{\"" + name + ".start\":1,\"" + name + ".success\":1,\"" + name + ".uncheckonsite\":1}}");
  stats.offerAccepted = true;
  EXPECT_NE(UsageEventRecord(stats).find("\"" + name + ".onsite\":1}}"), std::string::npos);
  // A quote in a target from the command line stays inside its JSON string.
  UsageStats odd = Armed(false, L"a\"b", false);
  // The record must stay parseable JSON even with a quote in the target.
  EXPECT_TRUE(json::parse(UsageEventRecord(odd), nullptr, false).is_object());
}

TEST(UsageStatsRules, SuppressedForSilentDaemonAndVlRuns) {
  // Either flag alone, or an id ending in "VL", suppresses statistics.
  EXPECT_FALSE(UsageStatsSuppressed(false, false, L"zbtq2"));
  EXPECT_TRUE(UsageStatsSuppressed(true, false, L"zbtq2"));
  EXPECT_TRUE(UsageStatsSuppressed(false, true, L"zbtq2"));
  EXPECT_TRUE(UsageStatsSuppressed(false, false, L"zbtq2VL"));
}

TEST(UsageStatsCipher, PaddingAndLengths) {
  struct Case {
    size_t record, padded, cipher, base64;
  };
  // A multiple of 16 gets no zero padding; the cipher always adds one block of its own.
  const Case cases[] = {{48, 48, 64, 88}, {47, 48, 64, 88}, {49, 64, 80, 108}, {16, 16, 32, 44}};
  for (const Case& c : cases) {
    const std::string record(c.record, 'x');
    EXPECT_EQ(ZeroPadded(record).size(), c.padded) << c.record;
    EXPECT_EQ(ZeroPadded(record).substr(0, c.record), record);
    std::string cipherText;
    ASSERT_TRUE(EncryptStatsRecord(record, cipherText));
    EXPECT_EQ(cipherText.size(), c.cipher) << c.record;
    const std::string text = Base64Encode(cipherText);
    EXPECT_EQ(text.size(), c.base64) << c.record;
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
  }
  // Sixteen input bytes are five full groups of three plus one byte, so the 24 output characters
  // end in two '=' pads.
  EXPECT_EQ(Base64Encode("any carnal pleas"), "YW55IGNhcm5hbCBwbGVhcw==");
}

// The account origin is set only by PointAtServer, so a test that skips it sends only where it
// addresses the server itself.
class UsageStatsSend : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ok()) << server.startError(); }
  void TearDown() override { ::SetEnvironmentVariableW(L"TAVO_ACCOUNT_ORIGIN", nullptr); }
  void PointAtServer() {
    const std::wstring origin = L"http://127.0.0.1:" + std::to_wstring(server.httpPort());
    ::SetEnvironmentVariableW(L"TAVO_ACCOUNT_ORIGIN", origin.c_str());
  }

  ScratchDir scratch;
  RegistrySandbox registry;
  LogCapture log{scratch.path()};
  TestServer server;
};

TEST_F(UsageStatsSend, TheServerDecryptsWhatWasSentOnce) {
  PointAtServer();
  UsageStats stats = Armed(true, L"zbtq2_tavoplus", true);
  stats.cancelled = true;
  stats.downloadOk = false;
  stats.offerShown = true;
  ASSERT_TRUE(stats.SendUsageStats());
  // The second call on the same object returns false, and the server must see just the one
  // request.
  EXPECT_FALSE(stats.SendUsageStats()) << "a second send in the same run";
  auto requests = server.RequestsFor("/api/stat");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["headers"].value("Content-Type", ""), "application/json");
  const json& stat = requests[0]["stat"];
  ASSERT_FALSE(stat.contains("error")) << stat.dump();
  const std::string name = "tavo.installer.zbtq2stub.tavoplus_3_0_3_17";
  EXPECT_EQ(stat["record"], "{\"event\":{\"" + name + ".start\":1,\"" + name + ".cancel\":1,\"" + name +
                                ".uncheckonsite\":1}}");
  // The body is a JSON object whose only field, stat, holds the Base64 text the server decrypted.
  EXPECT_EQ(requests[0]["body"], "{\"stat\":\"" + stat["base64"].get<std::string>() + "\"}");
  EXPECT_TRUE(log.Contains(L"Data for send, InstallId: zbtq2_tavoplus"));
  EXPECT_TRUE(log.Contains(L"HTTP -Succeed to send stat request, response: {\"code\":0}"));
}

// Sent through UsageRequestBody and WebAPIHelper directly, so the lengths are checked on the wire:
// 48 bytes, no padding, a 64-byte cipher and 88 Base64 characters.
TEST_F(UsageStatsSend, AFortyEightByteRecordArrivesWithoutZeroPadding) {
  const std::string record = "{\"event\":{\"abcdefg.start\":1,\"abcdefg.failed\":1}}";
  ASSERT_EQ(record.size(), 48u);
  std::string body;
  ASSERT_TRUE(UsageRequestBody(record, body));
  std::wstring headers;
  std::string response;
  ASSERT_TRUE(WebAPIHelper::Request(server.Url(L"/api/stat"), body, L"POST", L"", headers, response));
  auto requests = server.RequestsFor("/api/stat");
  ASSERT_EQ(requests.size(), 1u);
  const json& stat = requests[0]["stat"];
  EXPECT_EQ(stat.value("base64", "").size(), 88u) << stat.dump();
  EXPECT_EQ(stat.value("cipher_length", 0), 64);
  EXPECT_EQ(stat.value("padded_length", 0), 48);
  EXPECT_EQ(stat.value("record", ""), record);
}

TEST_F(UsageStatsSend, NothingLeavesASuppressedOrUnarmedRun) {
  PointAtServer();
  UsageStats unarmed;
  // Never armed by InitUsageStats, so the send is refused.
  EXPECT_FALSE(unarmed.SendUsageStats());
  UsageStats silent = Armed(true, L"zbtq2", true);
  silent.suppressed = UsageStatsSuppressed(true, false, L"zbtq2");
  EXPECT_FALSE(silent.SendUsageStats());
  EXPECT_TRUE(server.RequestsFor("/api/stat").empty());
  // The suppressed run must stop before the record is built, so not even the send line is logged.
  EXPECT_FALSE(log.Contains(L"Data for send"));
}

TEST_F(UsageStatsSend, AStalledServerIsLeftAtTheTimeLimits) {
  // The server would hold the answer for a minute; the send gives up by its own limits, long
  // before the server lets go.
  ASSERT_TRUE(server.AddRoutes(json::array({{{"path", "/api/stat"}, {"delay_ms", 60000}}})));
  PointAtServer();
  UsageStats stats = Armed(true, L"zbtq2", true);
  const ULONGLONG start = ::GetTickCount64();
  // The result is true although the server never answered. It reports that the one send was made,
  // not that it succeeded.
  EXPECT_TRUE(stats.SendUsageStats());
  EXPECT_LT(::GetTickCount64() - start, 60000u);
  EXPECT_TRUE(log.Contains(L"HTTP - Failed to send stat request, response: ")) << WideToUtf8(log.Text());
  // The request did reach the server; only the answer was given up on.
  EXPECT_FALSE(server.RequestsFor("/api/stat").empty());
}

}  // namespace
