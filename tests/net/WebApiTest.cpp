/*
 * Tests WebAPIHelper::Request against a local TestServer that is built from a JSON list of routes
 * and records each request it receives, so a test can check both what came back and what was sent.
 * The fixture's Request helper clears the two output strings before each call and keeps the whole
 * WebApiResult in `last`. A LogCapture writing into the scratch folder lets tests assert on log
 * lines that name the road taken. Several tests tell the primary road from the libcurl fallback by
 * the User-Agent the server saw and by the number of recorded requests.
 */
#include <winsock2.h>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "common/TextConvert.h"
#include "net/WebAPIHelper.h"
#include "support/TestSupport.h"

namespace nettest {
namespace {

using testing_support::ScratchDir;

class WebApiTest : public ::testing::Test {
 protected:
  // Tests that shorten the timeouts through SetTimeoutsForTesting would otherwise leave them short
  // for later tests; a default-constructed Timeouts puts the defaults back.
  void TearDown() override { WebAPIHelper::SetTimeoutsForTesting(WebAPIHelper::Timeouts()); }

  bool Request(const std::wstring& url, const std::string& body = std::string(), const std::wstring& verb = L"GET",
               const std::wstring& headers = std::wstring()) {
    // Cleared first so that output from an earlier call in the same test cannot remain and satisfy
    // a later assertion.
    responseHeaders.clear();
    responseBody.clear();
    last = WebAPIHelper::Request(url, body, verb, headers, responseHeaders, responseBody);
    return last.ok;
  }

  ScratchDir scratch;
  RegistrySandbox registry;
  // Built from `scratch`, which is declared earlier and so exists already; members are destroyed
  // in reverse order, so the log is closed before the folder holding it is deleted.
  LogCapture log{scratch.path()};
  std::wstring responseHeaders;
  std::string responseBody;
  WebApiResult last;
};

TEST_F(WebApiTest, PostsJsonAndReturnsTheBodyAndHeaders) {
  TestServer server(TestServer::Options{
      false, false, L"",
      json::array({{{"path", "/api/setting/general"}, {"method", "POST"}, {"body", "{\"retry\":3}"},
                    {"content_type", "application/json"}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  EXPECT_TRUE(Request(server.Url(L"/api/setting/general"), "{\"id\":\"zbtq2\"}", L"POST"));
  EXPECT_EQ(responseBody, "{\"retry\":3}");
  EXPECT_EQ(last.status, 200u);
  EXPECT_EQ(last.error, 0u);
  EXPECT_NE(responseHeaders.find(L"Content-Type: application/json"), std::wstring::npos);
  auto requests = server.RequestsFor("/api/setting/general");
  ASSERT_EQ(requests.size(), 1u);
  // The server recorded the body exactly as sent, plus the content type and User-Agent the request
  // carried.
  EXPECT_EQ(requests[0]["body"], "{\"id\":\"zbtq2\"}");
  EXPECT_EQ(requests[0]["headers"].value("Content-Type", ""), "application/json");
  EXPECT_EQ(requests[0]["headers"].value("User-Agent", ""), "Tavo/1.0");
  EXPECT_TRUE(log.Contains(L"Request mode: apply IE/PAC proxy settings"));
  EXPECT_TRUE(log.Contains(L"Final proxy type: 1"));
}

TEST_F(WebApiTest, ClientErrorsAreResponsesWithTheirStatus) {
  TestServer server(TestServer::Options{
      false, false, L"", json::array({{{"path", "/api/install/nothing"}, {"status", 404}, {"body", "no such id"}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  // The extra header text is passed through unchanged and must arrive at the server as X-Custom
  // with value 1.
  EXPECT_TRUE(Request(server.Url(L"/api/install/nothing"), "", L"GET", L"X-Custom: 1"));
  EXPECT_EQ(last.status, 404u);
  EXPECT_EQ(responseBody, "no such id");
  auto requests = server.RequestsFor("/api/install/nothing");
  ASSERT_EQ(requests.size(), 1u);  // no fallback for a 4xx
  EXPECT_EQ(requests[0]["headers"].value("X-Custom", ""), "1");
}

TEST_F(WebApiTest, ServerErrorsAreRepeatedThroughLibcurl) {
  // Routes with the same path are used in order: the first /flaky answers 500 once ("times": 1),
  // after which the second answers 200.
  TestServer server(TestServer::Options{
      false, false, L"",
      json::array({{{"path", "/busy"}, {"status", 503}, {"body", "busy"}},
                   {{"path", "/flaky"}, {"status", 500}, {"body", "oops"}, {"times", 1}},
                   {{"path", "/flaky"}, {"body", "fine now"}}})});
  ASSERT_TRUE(server.ok()) << server.startError();

  // libcurl also gets 503: still a response (200-599), reported with its status.
  EXPECT_TRUE(Request(server.Url(L"/busy"), "{}", L"POST"));
  EXPECT_EQ(last.status, 503u);
  EXPECT_EQ(responseBody, "busy");
  EXPECT_TRUE(log.Contains(L"Server error responses, dwStatusCode:503"));
  EXPECT_TRUE(log.Contains(L"WebAPIHelper::Request Error occurred, LastErrorCode:0, dwStatusCode:503"));
  EXPECT_TRUE(log.Contains(L"WebAPIHelper::Request curl fallback succeeded"));
  auto requests = server.RequestsFor("/busy");
  // Two recorded requests, one per road: the first carries the fixed User-Agent and the second,
  // sent by libcurl, carries another.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    // An empty header text sends the JSON content type on both roads.
    EXPECT_EQ(request["headers"].value("Content-Type", ""), "application/json");
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["body"], "{}");
  }
  EXPECT_EQ(requests[0]["headers"].value("User-Agent", ""), "Tavo/1.0");
  EXPECT_NE(requests[1]["headers"].value("User-Agent", ""), "Tavo/1.0");

  // Trace: the first road meets the one-time 500, which sends the request on to libcurl; libcurl
  // then meets the second /flaky route and gets 200 "fine now", which is what Request returns.
  EXPECT_TRUE(Request(server.Url(L"/flaky")));
  EXPECT_EQ(last.status, 200u);
  EXPECT_EQ(responseBody, "fine now");
}

TEST_F(WebApiTest, InvalidUrlFailsWithoutTouchingTheNetwork) {
  TestServer server;
  ASSERT_TRUE(server.ok()) << server.startError();
  // No scheme in front of the host, so the URL is rejected before any connection is made and the
  // server records nothing.
  const std::wstring url = L"127.0.0.1:" + std::to_wstring(server.httpPort()) + L"/api/update/check";
  EXPECT_FALSE(Request(url));
  EXPECT_TRUE(log.Contains(L"Invalid url: " + url));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(WebApiTest, TimeoutsRetryDirectlyOnceThenGoToLibcurl) {
  WebAPIHelper::Timeouts quick;
  // 700 ms for each phase and 1 s for libcurl keep the test short against a port that never
  // answers.
  quick.resolveMs = quick.connectMs = quick.sendMs = quick.receiveMs = 700;
  quick.curlConnectSeconds = 1;
  quick.curlTotalSeconds = 1;
  WebAPIHelper::SetTimeoutsForTesting(quick);
  UnansweredPort silent;
  const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(silent.port()) + L"/api/stat";
  EXPECT_FALSE(Request(url, "{}", L"POST"));
  const std::wstring text = log.Text();
  const size_t retry = text.find(L"WinHttpSendRequest failed with proxy settings, retry direct");
  const size_t direct = text.find(L"Request mode: direct connection (no proxy)");
  EXPECT_NE(retry, std::wstring::npos);
  EXPECT_NE(direct, std::wstring::npos);
  // Searching from the position of the direct-mode line shows the 12002 error came from the direct
  // retry, not only from the first attempt.
  EXPECT_NE(text.find(L"Error 12002 in WinHttpSendRequest", direct), std::wstring::npos);
  // Exactly one "retry direct": the direct attempt itself is not retried again.
  EXPECT_EQ(log.Count(L"retry direct"), 1u);
  EXPECT_TRUE(log.Contains(L"WebAPIHelper::Request Error occurred, LastErrorCode:12002"));
  EXPECT_TRUE(log.Contains(L"WebAPIHelper::Request curl fallback failed, status: 0"));
  // The result keeps the error code of the first road, although libcurl ran last and also failed.
  EXPECT_EQ(last.error, 12002u);
}

TEST_F(WebApiTest, TrickledAndOversizedAnswersFailOnBothRoads) {
  WebAPIHelper::Timeouts quick;
  // Only the whole-answer limits are shortened, 2000 ms and 2 s; the per-call timeouts keep their
  // defaults.
  quick.totalMs = 2000;
  quick.curlTotalSeconds = 2;
  WebAPIHelper::SetTimeoutsForTesting(quick);
  const json routes = json::array({
      // A byte every 100 ms passes every per-call limit; the whole answer would take 200 s.
      {{"path", "/api/update/check"}, {"body", std::string(2000, ' ')}, {"body_mode", "slow"}, {"chunk", 1},
       {"interval_ms", 100}},
      {{"path", "/api/setting/general"}, {"virtual_size", 2000000000}, {"ranges", false}},
  });
  TestServer server(TestServer::Options{false, false, L"", routes});
  ASSERT_TRUE(server.ok()) << server.startError();

  // The slow route would need 2000 bytes at 100 ms each, about 200 s, far past the 2000 ms total,
  // so both roads give up.
  EXPECT_FALSE(Request(server.Url(L"/api/update/check")));
  EXPECT_TRUE(log.Contains(L"The answer took longer than 2000 ms: refused")) << WideToUtf8(log.Text());
  EXPECT_TRUE(log.Contains(L"WebAPIHelper::Request curl fallback failed"));

  // This route declares 2,000,000,000 bytes against the 1,048,576-byte limit the log names, so the
  // answer is refused on both roads.
  EXPECT_FALSE(Request(server.Url(L"/api/setting/general")));
  EXPECT_TRUE(log.Contains(L"Response body larger than 1048576 bytes: refused"));
  EXPECT_TRUE(log.Contains(L"WebAPIHelper::Request curl fallback failed"));
  // Nothing of a refused answer is kept in the output body.
  EXPECT_TRUE(responseBody.empty());
}

TEST_F(WebApiTest, HttpsWithASelfSignedCertificateOnWinHttp) {
  // The first option is the only change from the other tests; the request then goes to HttpsUrl
  // and is looked up under "https".
  TestServer server(
      TestServer::Options{true, false, L"", json::array({{{"path", "/api/update/check"}, {"body", "{\"v\":1}"}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  EXPECT_TRUE(Request(server.HttpsUrl(L"/api/update/check")));
  EXPECT_EQ(responseBody, "{\"v\":1}");
  // No fallback in the log means the primary road accepted the self-signed certificate itself, and
  // the single recorded request carries its User-Agent.
  EXPECT_FALSE(log.Contains(L"curl fallback"));
  auto requests = server.RequestsFor("/api/update/check", "https");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"].value("User-Agent", ""), "Tavo/1.0");
}

}  // namespace
}  // namespace nettest
