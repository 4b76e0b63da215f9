// The update check's answer (which entry offers an update to the running version, and when the
// check fails), its request against the loopback server, and SHA-256 digests of files.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "net/NetTestSupport.h"
#include "net/WebAPIHelper.h"
#include "services/ServerSettings.h"
#include "services/UpdateCheck.h"
#include "support/TestSupport.h"
#include "system/FileDigest.h"

using namespace testing_support;

namespace {

const wchar_t kRunning[] = L"3.0.3.17";
const char kSha[] = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";

TEST(UpdateCheckTest, TheFirstApplicableInstallerEntryIsOffered) {
  struct Case {
    const char* body;
    UpdateCheckResult result;
    const wchar_t* url;  // of the offer, when Update
  };
  const Case cases[] = {
      // The running version equals minversion: equal versions count, and the same version is offered.
      {R"({"result":[{"appid":"0","minversion":"3.0.3.17","version":"3.0.3.17","url":"u1"}]})",
       UpdateCheckResult::Update, L"u1"},
      // A shorter minversion with equal leading parts counts as equal.
      {R"({"result":[{"appid":"0","minversion":"3.0.3","version":"3.0.4","url":"u1"}]})", UpdateCheckResult::Update,
       L"u1"},
      {R"({"result":[{"appid":"0","minversion":"3.0.3.16","version":"3.0.4","url":"u1"}]})",
       UpdateCheckResult::NoUpdate, nullptr},
      // Forced, but the offered version is lower than the running one.
      {R"({"result":[{"appid":"0","isForce":1,"version":"3.0.3.16","url":"u1"}]})", UpdateCheckResult::NoUpdate,
       nullptr},
      {R"({"result":[{"appid":"0","isForce":true,"version":"3.0.4.0","url":"u1"}]})", UpdateCheckResult::Update,
       L"u1"},
      {R"({"result":[{"appid":"0","isForce":0.5,"version":"3.0.4.0","url":"u1"}]})", UpdateCheckResult::NoUpdate,
       nullptr},
      {R"({"result":[{"appid":"0","isForce":"yes","version":"3.0.4.0","url":"u1"}]})", UpdateCheckResult::NoUpdate,
       nullptr},
      // Other applications' entries and a numeric app id are ignored.
      {R"({"result":[{"appid":"1","isForce":true,"version":"9.0","url":"u1"},{"appid":0,"isForce":true,"version":"9.0","url":"u2"}]})",
       UpdateCheckResult::NoUpdate, nullptr},
      {R"({"result":[{"appid":"1","isForce":true,"version":"9.0","url":"u1"},{"appid":"0","isForce":true,"version":"9.0","url":"u2"}]})",
       UpdateCheckResult::Update, L"u2"},
      // An entry without a usable version or url gives way to the next one.
      {R"({"result":[{"appid":"0","isForce":true,"version":"9.0","url":""},"x",{"appid":"0","isForce":true,"version":"9.0","url":"u3"}]})",
       UpdateCheckResult::Update, L"u3"},
      {R"({"result":[{"appid":"0","isForce":true,"version":"","url":"u1"}]})", UpdateCheckResult::NoUpdate, nullptr},
      {R"({"code":5})", UpdateCheckResult::Failed, nullptr},
      {R"({"code":5,"result":[{"appid":"0","isForce":true,"version":"9.0","url":"u1"}]})", UpdateCheckResult::Failed,
       nullptr},
      {R"({"code":0,"result":[{"appid":"0","isForce":true,"version":"9.0","url":"u1"}]})", UpdateCheckResult::Update,
       L"u1"},
      {R"({"code":"5","result":[]})", UpdateCheckResult::NoUpdate, nullptr},
      {R"({"result":{"appid":"0"}})", UpdateCheckResult::NoUpdate, nullptr},
      {R"([{"appid":"0","isForce":true,"version":"9.0","url":"u1"}])", UpdateCheckResult::NoUpdate, nullptr},
      {"not json", UpdateCheckResult::NoUpdate, nullptr},
      {"", UpdateCheckResult::NoUpdate, nullptr},
  };
  for (const Case& c : cases) {
    UpdateOffer offer;
    EXPECT_EQ(c.result, EvaluateUpdateResponse(c.body, kRunning, offer)) << c.body;
    if (c.url) {
      EXPECT_EQ(c.url, offer.url) << c.body;
    }
  }
}

TEST(UpdateCheckTest, TheOfferCarriesItsDigestWhenTheEntryHasOne) {
  auto offerFor = [](const std::string& extra) {
    UpdateOffer offer;
    std::string body = R"({"result":[{"appid":"0","isForce":true,"version":"3.0.4.0","url":"u")" + extra + "}]}";
    EXPECT_EQ(UpdateCheckResult::Update, EvaluateUpdateResponse(body, kRunning, offer)) << body;
    return offer;
  };
  UpdateOffer absent = offerFor("");
  EXPECT_FALSE(absent.hasSha256);
  EXPECT_EQ(L"3.0.4.0", absent.version);

  UpdateOffer given = offerFor(std::string(",\"sha256\":\"") + kSha + "\"");
  EXPECT_TRUE(given.hasSha256);
  EXPECT_EQ(L"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", given.sha256);

  // A digest that is there but unusable still demands a match, which nothing can give.
  for (const char* bad : {",\"sha256\":\"abc\"", ",\"sha256\":42", ",\"sha256\":\"\"",
                          ",\"sha256\":\"g0112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\""}) {
    UpdateOffer offer = offerFor(bad);
    EXPECT_TRUE(offer.hasSha256) << bad;
    EXPECT_FALSE(IsSha256Text(offer.sha256)) << bad;
  }
}

TEST(UpdateCheckTest, TheCheckAsksTheServerAndReportsItsStatusOnFailure) {
  nettest::TestServer::Options options;
  options.routes = {{"path", "/api/update/check"}, {"body", "{\"code\":5}"}, {"content_type", "application/json"}};
  nettest::TestServer server(options);
  ASSERT_TRUE(server.ok()) << server.startError();
  SetEnvironmentVariableW(kAccountOriginVariable, server.Url(L"").c_str());
  EXPECT_EQ(server.Url(L"/api/update/check"), UpdateCheckUrl());

  std::vector<int> progress;
  auto record = [&](int value) { progress.push_back(value); };
  UpdateOffer offer;
  DWORD status = 0;
  EXPECT_EQ(UpdateCheckResult::Failed, CheckForUpdate(record, offer, status));
  EXPECT_EQ(200u, status) << "a non-zero code fails the check with the HTTP status";
  EXPECT_EQ((std::vector<int>{0, 50}), progress);
  auto requests = server.RequestsFor("/api/update/check");
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(0, _stricmp("Get", requests[0]["method"].get<std::string>().c_str()));

  // A request on another thread (the settings request runs beside the check) has its own
  // status, and the check's stays its own.
  std::thread other([&] {
    std::wstring headers;
    std::string body;
    const WebApiResult result =
        WebAPIHelper::Request(server.Url(L"/missing"), std::string(), L"Get", std::wstring(), headers, body);
    EXPECT_EQ(404u, result.status);
  });
  other.join();
  EXPECT_EQ(200u, status);

  // Nothing answers: a failure without the midway progress.
  SetEnvironmentVariableW(kAccountOriginVariable, (L"http://127.0.0.1:" + std::to_wstring(nettest::ClosedPort())).c_str());
  progress.clear();
  EXPECT_EQ(UpdateCheckResult::Failed, CheckForUpdate(record, offer, status));
  EXPECT_EQ((std::vector<int>{0}), progress);
  SetEnvironmentVariableW(kAccountOriginVariable, nullptr);
}

TEST(FileDigestTest, Sha256MatchesTheStandardOnFilesAndHeldHandles) {
  ScratchDir dir;
  struct Case {
    const wchar_t* name;
    std::string bytes;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"empty", "", L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {L"abc", "abc", L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {L"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       L"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    std::wstring path = dir / c.name;
    WriteFileBytes(path, c.bytes);
    FileDigest sha(DigestAlgorithm::Sha256);
    ASSERT_TRUE(sha.HashFile(path, false));
    EXPECT_EQ(c.expected, sha.digest()) << c.name;
    // A handle read to its end is hashed from the start again.
    UniqueHandle held(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    char sink[128];
    DWORD read = 0;
    ReadFile(held.get(), sink, sizeof(sink), &read, nullptr);
    FileDigest again(DigestAlgorithm::Sha256);
    ASSERT_TRUE(again.HashOpenFile(held.get(), path, false));
    EXPECT_EQ(c.expected, again.digest()) << c.name;
  }
  FileDigest missing(DigestAlgorithm::Sha256);
  EXPECT_FALSE(missing.HashFile(dir / L"missing", false));
  EXPECT_TRUE(missing.digest().empty());
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
