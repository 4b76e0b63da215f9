/*
 * Integration tests of HttpRequestManager against a local test server that can redirect, cut,
 * stall, trickle, chunk or inflate its bodies. A TestOwner starts each request and records
 * headers, progress, finished bodies and the success or failure message posted at the end; the
 * tests pump messages with PumpUntil until that post arrives. Requests travel on the WinINet road
 * and may be handed to libcurl: a download with a proxy goes there first, and a failed send or a
 * chunked body of unknown size is fetched again there. The checks cover file writes, resume
 * ranges, size caps, deadlines, minimum rates, cancellation, teardown, buffer bounds and proxy
 * fallback.
 */
#include <winsock2.h>

#include <gtest/gtest.h>

#include <memory>

#include "NetTestSupport.h"
#include "TestOwner.h"
#include "common/ProblemTags.h"
#include "common/TextConvert.h"
#include "net/CurlDownload.h"
#include "net/RequestEngine.h"
#include "net/TransferOutcome.h"
#include "support/TestSupport.h"

namespace nettest {
namespace {

using testing_support::ReadFileBytes;
using testing_support::ScratchDir;

// 64-bit, so that 5 * kGiB and 6 * kGiB do not overflow int.
constexpr int64_t kGiB = 1024LL * 1024 * 1024;

class RequestEngineTest : public ::testing::Test {
 protected:
  // Puts the static receive buffer limits back at a 1 MiB drain mark and a 4 MiB limit, since a
  // change made by one test would outlive its manager.
  void TearDown() override { HttpRequestManager::SetReceiveBufferLimits(1u << 20, 4u << 20); }

  // A task that writes to `path`: the file is opened (appending when resuming) as the download
  // step does.
  TransferTask FileTask(TransferKind kind, const std::wstring& path, int64_t resumeOffset = 0) {
    TransferTask task;
    task.kind = kind;
    task.filePath = path;
    task.successMessage = kSuccessMessage;
    task.failureMessage = kFailureMessage;
    task.notify = true;
    task.resumeOffset = resumeOffset;
    // A resumed task opens with FILE_APPEND_DATA and OPEN_ALWAYS, so new bytes land after those
    // already there; a fresh task truncates with CREATE_ALWAYS. The handle is not checked here.
    // Tests that need another access mode close it and reopen the file.
    task.fileHandle = ::CreateFileW(path.c_str(), resumeOffset ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, resumeOffset ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return task;
  }

  // No file and no kind: the body is kept in memory and handed to the owner when the request
  // finishes.
  HttpRequestSpec PlainSpec(const std::wstring& url) {
    HttpRequestSpec spec;
    spec.url = url;
    spec.task.successMessage = kSuccessMessage;
    spec.task.failureMessage = kFailureMessage;
    spec.task.notify = true;
    return spec;
  }

  // Copies the resume offset into rangeStart and leaves proxyHost empty, so the request goes out
  // without a proxy unless a test sets one.
  HttpRequestSpec DirectDownload(const TransferTask& task, const std::wstring& url) {
    HttpRequestSpec spec;
    spec.task = task;
    spec.url = url;
    spec.rangeStart = task.resumeOffset;
    return spec;
  }

  ScratchDir scratch;
  RegistrySandbox registry;
  LogCapture log{scratch.path()};
};

TEST_F(RequestEngineTest, PlainRequestsGetIdsFrom100AndDeliverHeadersAndBody) {
  TestServer server(TestServer::Options{false, false, L"", json::array({{{"path", "/hello"}, {"body", "hello"}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  TestOwner owner;
  // Ids start at 100 and grow by one for each request this owner starts.
  EXPECT_EQ(owner.StartRequest(PlainSpec(server.Url(L"/hello"))), 100);
  ASSERT_TRUE(PumpUntil([&] { return owner.posted.size() == 1; }, 15000));
  // The second request starts only after the first has posted, so the id lists below are in start
  // order.
  EXPECT_EQ(owner.StartRequest(PlainSpec(server.Url(L"/hello?second=1"))), 101);
  ASSERT_TRUE(PumpUntil([&] { return owner.posted.size() == 2; }, 15000));

  EXPECT_EQ(owner.headersIds, (std::vector<int>{100, 101}));
  EXPECT_EQ(owner.finishedIds, (std::vector<int>{100, 101}));
  ASSERT_EQ(owner.headers.size(), 2u);
  EXPECT_EQ(owner.headers[0].statusCode, 200);
  EXPECT_EQ(owner.headers[0].contentLength, 5);
  EXPECT_NE(owner.headers[0].rawHeaders.find(L"Content-Length: 5"), std::wstring::npos);
  EXPECT_EQ(owner.finishedBodies, (std::vector<std::string>{"hello", "hello"}));
  EXPECT_TRUE(owner.finished[1].lastReadSucceeded);
  EXPECT_EQ(owner.posted[0].message, kSuccessMessage);
  EXPECT_EQ(owner.posted[1].message, kSuccessMessage);

  auto requests = server.RequestsFor("/hello");
  ASSERT_EQ(requests.size(), 2u);
  // The WinINet road sends the User-Agent QLXHTTP; a later test uses its absence to prove that
  // libcurl sent a request.
  EXPECT_EQ(requests[0]["headers"].value("User-Agent", ""), "QLXHTTP");
  EXPECT_EQ(requests[1]["query"], "second=1");
  // Both threads end and the housekeeping purges the requests.
  EXPECT_TRUE(PumpUntil([&] { return owner.GetRetiredCount() == 0 && owner.GetRunningCount() == 0; }, 5000));
}

TEST_F(RequestEngineTest, RedirectsAreFollowedOnTheWinInetRoadUpToTen) {
  // /hop/1 ... /hop/10 lead to /hello: ten redirects are followed (absolute and relative
  // locations alike), without handing the transfer to libcurl.
  json routes = json::array({{{"path", "/hello"}, {"body", "hello"}}});
  for (int i = 1; i <= 10; ++i) {
    // Even hops use an absolute URL with the {http_port} placeholder and odd hops a relative path,
    // so both kinds of Location are followed.
    std::string next = i == 10 ? "/hello" : "/hop/" + std::to_string(i + 1);
    if (i % 2 == 0) next = "http://127.0.0.1:{http_port}" + next;
    routes.push_back({{"path", "/hop/" + std::to_string(i)}, {"redirect", next}});
  }
  // /loop redirects to itself without end.
  routes.push_back({{"path", "/loop"}, {"redirect", "/loop"}});
  TestServer server(TestServer::Options{false, false, L"", routes});
  ASSERT_TRUE(server.ok()) << server.startError();
  TestOwner owner;
  owner.StartRequest(PlainSpec(server.Url(L"/hop/1")));
  ASSERT_TRUE(PumpUntil([&] { return owner.posted.size() == 1; }, 30000));
  ASSERT_EQ(owner.headers.size(), 1u);
  EXPECT_EQ(owner.headers[0].statusCode, 200);
  EXPECT_EQ(owner.finishedBodies, (std::vector<std::string>{"hello"}));
  EXPECT_FALSE(log.Contains(L"Use curl retry"));
  EXPECT_EQ(server.RequestsFor("/hello").size(), 1u);

  // One more is a loop: the WinINet road gives up after ten, and the URL fails with the
  // redirect's status; libcurl does not walk the same loop again.
  owner.StartRequest(PlainSpec(server.Url(L"/loop")));
  ASSERT_TRUE(PumpUntil([&] { return owner.posted.size() == 2; }, 60000));
  EXPECT_TRUE(log.Contains(L"More than 10 redirects for " + server.Url(L"/loop")));
  EXPECT_EQ(owner.posted[1].message, kFailureMessage);
  // The failure's wParam carries the last HTTP status, here the 302 of the final hop.
  EXPECT_EQ(owner.posted[1].wParam, 302u);
  // Eleven requests: the first one plus ten followed redirects, and none from libcurl.
  EXPECT_EQ(server.RequestsFor("/loop").size(), 11u);
  EXPECT_FALSE(log.Contains(L"Use curl retry"));
}

TEST_F(RequestEngineTest, AFileThatCannotBeWrittenFailsTheTransfer) {
  // A handle without write access fails every write, as a full disk does.
  TestServer server(TestServer::Options{
      false, false, L"",
      json::array({{{"path", "/small.bin"}, {"virtual_size", 5000}},
                   {{"path", "/slow.bin"}, {"virtual_size", 1 << 20}, {"body_mode", "slow"}, {"chunk", 65536},
                    {"interval_ms", 30}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  for (const wchar_t* name : {L"/small.bin", L"/slow.bin"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
    const std::wstring path = scratch / (std::wstring(name + 1) + L".part");
    ASSERT_TRUE(testing_support::WriteFileBytes(path, ""));
    TransferTask task = FileTask(TransferKind::ComponentFile, path);
    ::CloseHandle(task.fileHandle);
    // Reopened read-only, so every write on this handle fails.
    task.fileHandle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    TestOwner owner;
    owner.SetCurrentDownloadRequest(owner.StartRequest(DirectDownload(task, server.Url(name))));
    ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 30000));
    // Pumps a while longer, so that a second post after the failure would show in the size check.
    PumpFor(300);
    ASSERT_EQ(owner.posted.size(), 1u);
    EXPECT_EQ(owner.posted[0].message, kFailureMessage);
    EXPECT_TRUE(log.Contains(L"Cannot write the download file " + path));
  }
}

TEST_F(RequestEngineTest, FileKindsAreWrittenAsTheyArriveWithProgressAtTheirScale) {
  const int size = 1 << 20;
  TestServer server(TestServer::Options{
      false, false, L"",
      json::array({{{"path", "/slow.bin"}, {"virtual_size", size}, {"body_mode", "slow"}, {"chunk", 65536},
                    {"interval_ms", 60}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  // The owner's progress value is the percent divided by scale in integer terms. A percent of 75
  // shows as 37 for ComponentFile (scale 2), as 75 for UpdateArchive (scale 1), and ManifestFile
  // shows none.
  struct Case {
    TransferKind kind;
    int scale;  // 0: no progress shown
  } cases[] = {{TransferKind::ComponentFile, 2}, {TransferKind::UpdateArchive, 1}, {TransferKind::ManifestFile, 0}};
  for (const auto& c : cases) {
    TestOwner owner;
    // The kind's number goes into the file name, so each case writes its own file.
    const std::wstring path = scratch / (L"slow" + std::to_wstring(static_cast<int>(c.kind)) + L".bin");
    owner.SetCurrentDownloadRequest(owner.StartRequest(DirectDownload(FileTask(c.kind, path), server.Url(L"/slow.bin"))));
    ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 30000));
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(owner.posted[0].message, kSuccessMessage);
    EXPECT_SAME_BYTES(ReadFileBytes(path), SyntheticBytes(0, size));
    if (c.scale == 0) {
      EXPECT_TRUE(owner.progress.empty());
      continue;
    }
    ASSERT_FALSE(owner.progress.empty());
    for (size_t i = 0; i < owner.progress.size(); ++i) {
      EXPECT_EQ(owner.progress[i], owner.percents[i] / c.scale);
      if (i > 0) {
        // Percents never go back, even though progress is reported many times while 16 pieces
        // arrive.
        EXPECT_GE(owner.percents[i], owner.percents[i - 1]);
      }
    }
  }
}

TEST_F(RequestEngineTest, ResumedDownloadAsksForTheRestAndEndsWithTheRightBytes) {
  const int size = 300000;
  const int present = 100000;
  TestServer server(TestServer::Options{
      false, false, L"",
      json::array({{{"path", "/resume.bin"}, {"virtual_size", size}, {"body_mode", "slow"}, {"chunk", 20000},
                    {"interval_ms", 60}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  const std::wstring path = scratch / L"resume.bin";
  // The 100000 bytes already present match the server's synthetic content, so the finished file
  // can be compared whole.
  ASSERT_TRUE(testing_support::WriteFileBytes(path, SyntheticBytes(0, present)));
  TestOwner owner;
  owner.SetCurrentDownloadRequest(owner.StartRequest(
      DirectDownload(FileTask(TransferKind::ComponentFile, path, present), server.Url(L"/resume.bin"))));
  ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 30000));

  EXPECT_EQ(owner.posted[0].message, kSuccessMessage);
  EXPECT_EQ(owner.headers[0].statusCode, 206);
  // 206 with the remaining 200000 bytes only.
  EXPECT_EQ(owner.headers[0].contentLength, size - present);
  EXPECT_SAME_BYTES(ReadFileBytes(path), SyntheticBytes(0, size));
  auto requests = server.RequestsFor("/resume.bin");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"].value("Range", ""), "bytes=100000-");
  // Progress counts the bytes already present: a third of the file is there from the start.
  ASSERT_FALSE(owner.percents.empty());
  // 100000 * 100 / 300000 is 33 after rounding down, before a single new byte arrives.
  EXPECT_GE(owner.percents.front(), 33);
}

TEST_F(RequestEngineTest, AWholeBodyAnsweringAResumeReplacesThePartialCopy) {
  // A server that ignores Range answers 200 with the whole file.
  TestServer server(TestServer::Options{
      false, false, L"", json::array({{{"path", "/whole.bin"}, {"virtual_size", 300000}, {"ranges", false}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  const std::wstring path = scratch / L"whole.bin";
  // The 'p' bytes differ from the synthetic content, so any leftover of them would fail the
  // comparison.
  ASSERT_TRUE(testing_support::WriteFileBytes(path, std::string(70000, 'p')));
  TransferTask task = FileTask(TransferKind::ComponentFile, path, 70000);
  // Opened as the download step opens a partial copy: for writing, at its end.
  ::CloseHandle(task.fileHandle);
  // Opened with GENERIC_WRITE rather than append-only access, and positioned at the end. The
  // comparison then shows that the 200 body replaced the 'p' bytes instead of following them.
  task.fileHandle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER zero{};
  ::SetFilePointerEx(task.fileHandle, zero, nullptr, FILE_END);
  TestOwner owner;
  owner.StartRequest(DirectDownload(task, server.Url(L"/whole.bin")));
  ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 30000));
  EXPECT_EQ(owner.posted[0].message, kSuccessMessage);
  EXPECT_EQ(owner.headers[0].statusCode, 200);
  EXPECT_SAME_BYTES(ReadFileBytes(path), SyntheticBytes(0, 300000));
  EXPECT_EQ(server.RequestsFor("/whole.bin").size(), 1u);
}

TEST_F(RequestEngineTest, SizesAndOffsetsBeyond4GiBStay64Bit) {
  const int64_t offset = 5 * kGiB;
  const int64_t size = offset + 1000;
  // The 6 GiB body stops after its headers: Wine's WinINet reads the rest of a body that is
  // still flowing when its request handle is closed.
  TestServer server(TestServer::Options{
      false, false, L"",
      json::array({{{"path", "/huge"}, {"virtual_size", 6 * kGiB}, {"body_mode", "stall"}, {"cut_at", 1000}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  // The server makes up /virtual/<n> as synthetic content of n bytes; here n is 5 GiB + 1000,
  // beyond 32 bits.
  const std::wstring url = server.Url(L"/virtual/" + std::to_wstring(size));

  TransferTask task = FileTask(TransferKind::ComponentFile, scratch / L"tail.bin", offset);
  HttpRequestSpec spec = DownloadHeader(task, url);  // no proxy configured: a direct download
  // The offset passes through the spec unchanged.
  EXPECT_EQ(spec.rangeStart, offset);
  EXPECT_TRUE(spec.proxyHost.empty());
  TestOwner owner;
  owner.SetCurrentDownloadRequest(owner.StartRequest(spec));
  ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 20000));
  EXPECT_EQ(owner.posted[0].message, kSuccessMessage);
  // 1000 is what remains after the 5 GiB offset.
  EXPECT_EQ(owner.headers[0].contentLength, 1000);
  EXPECT_SAME_BYTES(ReadFileBytes(scratch / L"tail.bin"), SyntheticBytes(offset, 1000));
  auto requests = server.RequestsFor("/virtual/" + std::to_string(size));
  ASSERT_EQ(requests.size(), 1u);
  // 5368709120 is 5 * 1073741824, sent in full rather than cut to 32 bits.
  EXPECT_EQ(requests[0]["headers"].value("Range", ""), "bytes=5368709120-");

  // A 6 GiB body announces its whole length, which refuses it at once for a body kept in memory.
  owner.StartRequest(PlainSpec(server.Url(L"/huge")));
  ASSERT_TRUE(PumpUntil([&] { return owner.finished.size() == 2; }, 20000));
  EXPECT_EQ(owner.finished[1].contentLength, 6 * kGiB);
  // The announced length stays in contentLength, and limitHit tells a size refusal apart from
  // other failures.
  EXPECT_EQ(owner.finished[1].limitHit, LimitHit::TooLarge);
}

TEST_F(RequestEngineTest, NotFoundPostsTheStatusAndTagsTheProblemWithoutFinishing) {
  // ProblemTags is shared by the whole process, so it is cleared first to see only this test's
  // tag.
  ProblemTags::Clear();
  TestServer server(
      TestServer::Options{false, false, L"", json::array({{{"path", "/missing"}, {"status", 404}, {"body", "no"}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  TestOwner owner;
  const std::wstring path = scratch / L"missing.bin";
  ASSERT_TRUE(testing_support::WriteFileBytes(path, SyntheticBytes(0, 1000)));
  owner.StartRequest(DirectDownload(FileTask(TransferKind::ComponentFile, path, 1000), server.Url(L"/missing")));
  ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 15000));
  // Pumps on, so that a late finished callback or a second post would be caught below.
  PumpFor(500);

  ASSERT_EQ(owner.posted.size(), 1u);
  EXPECT_EQ(owner.posted[0].message, kFailureMessage);
  EXPECT_EQ(owner.posted[0].wParam, 404u);
  // A non-success status posts the failure without calling the finished callback.
  EXPECT_TRUE(owner.finishedIds.empty());
  auto tags = ProblemTags::Items();
  EXPECT_NE(std::find(tags.begin(), tags.end(), L"HttpCode-404"), tags.end());
  EXPECT_TRUE(log.Contains(L"HTTP Response Code: 404."));
  EXPECT_TRUE(log.Contains(L"Header url: " + server.Url(L"/missing")));
  // The bytes of an earlier attempt are still the file's own: only a 416 deletes them.
  EXPECT_SAME_BYTES(ReadFileBytes(path), SyntheticBytes(0, 1000));
}

TEST_F(RequestEngineTest, RangeNotSatisfiableDeletesThePartialFile) {
  // The default server still serves /virtual/<n>.
  TestServer server;
  ASSERT_TRUE(server.ok()) << server.startError();
  const std::wstring path = scratch / L"done.bin";
  ASSERT_TRUE(testing_support::WriteFileBytes(path, SyntheticBytes(0, 1000)));
  TestOwner owner;
  owner.StartRequest(
      DirectDownload(FileTask(TransferKind::ComponentFile, path, 1000), server.Url(L"/virtual/1000")));
  ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 15000));

  EXPECT_EQ(owner.posted[0].message, kFailureMessage);
  EXPECT_EQ(owner.posted[0].wParam, 416u);
  EXPECT_FALSE(testing_support::FileExistsW(path));
  EXPECT_TRUE(log.Contains(L"Delete the temp file: " + path + L", ret : 1"));
}

TEST_F(RequestEngineTest, BodiesThatEndBeforeTheirLengthOrTheirLastChunkFail) {
  const std::string body(5000, 'b');
  // Every route announces or frames 5000 bytes but delivers fewer, or no body at all, or no last
  // chunk, in the ways the server's body_mode names.
  const json routes = json::array({
      {{"path", "/short"}, {"body", body}, {"body_mode", "short"}, {"cut_at", 1000}},
      {{"path", "/none"}, {"body", body}, {"body_mode", "none"}},
      {{"path", "/dropped"}, {"body", body}, {"body_mode", "drop"}, {"cut_at", 2000}},
      {{"path", "/chunked-short"}, {"body", body}, {"chunked", true}, {"body_mode", "short"}, {"cut_at", 3000}},
      {{"path", "/chunked-dropped"}, {"body", body}, {"chunked", true}, {"body_mode", "drop"}, {"cut_at", 3000}},
  });
  TestServer server(TestServer::Options{false, false, L"", routes});
  ASSERT_TRUE(server.ok()) << server.startError();
  for (const wchar_t* path : {L"/short", L"/none", L"/dropped", L"/chunked-short", L"/chunked-dropped"}) {
    TestOwner owner;
    const std::wstring file = scratch / (std::wstring(path + 1) + L".bin");
    owner.StartRequest(DirectDownload(FileTask(TransferKind::ComponentFile, file), server.Url(path)));
    ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 15000)) << path;
    EXPECT_EQ(owner.posted[0].message, kFailureMessage) << path;
    // A reset can reach WinINet before it has read the status line; the libcurl road then
    // fetches again, meets the same cut, and reports the failure without a usable status.
    // A chunked body always takes the libcurl road, which sees the missing last chunk.
    const TransferFailure reason = static_cast<TransferFailure>(owner.posted[0].lParam);
    if (std::wstring(path).find(L"chunked") != std::wstring::npos) {
      EXPECT_EQ(owner.posted[0].wParam, 0u) << path;
      EXPECT_TRUE(reason == TransferFailure::Dropped || reason == TransferFailure::CutShort) << static_cast<int>(reason);
    } else if (std::wstring(path).find(L"dropped") != std::wstring::npos) {
      EXPECT_TRUE(owner.posted[0].wParam == 200u || owner.posted[0].wParam == 0u) << owner.posted[0].wParam;
      EXPECT_TRUE(reason == TransferFailure::Dropped || reason == TransferFailure::CutShort) << static_cast<int>(reason);
    } else {
      // The other two routes are read by WinINet, which saw the 200 and then too few bytes.
      EXPECT_EQ(owner.posted[0].wParam, 200u) << path;
      EXPECT_EQ(reason, TransferFailure::CutShort) << path;
    }
  }
}

TEST_F(RequestEngineTest, BodiesWithoutALengthAreWholeWhenTheyEndCleanly) {
  // Dynamic servers and CDNs send no Content-Length: a chunked body ends with its last chunk,
  // a body without either ends when the server closes the connection in order.
  const std::string manifest = "[setup]\nproductionname=Tavo Studio\n";
  const json routes = json::array({
      {{"path", "/chunked"}, {"virtual_size", 300000}, {"chunked", true}, {"chunk", 10000}},
      {{"path", "/chunked-manifest"}, {"body", manifest}, {"chunked", true}},
      {{"path", "/unannounced"}, {"virtual_size", 5000}, {"content_length", "omit"}},
      {{"path", "/chunked-empty"}, {"body", ""}, {"chunked", true}},
  });
  TestServer server(TestServer::Options{false, false, L"", routes});
  ASSERT_TRUE(server.ok()) << server.startError();
  struct Case {
    const wchar_t* path;
    TransferKind kind;
    std::string expected;
  } cases[] = {
      {L"/chunked", TransferKind::ComponentFile, SyntheticBytes(0, 300000)},
      {L"/chunked-manifest", TransferKind::ManifestFile, manifest},
      {L"/unannounced", TransferKind::ComponentFile, SyntheticBytes(0, 5000)},
      {L"/chunked-empty", TransferKind::ComponentFile, ""},
  };
  for (const Case& c : cases) {
    TestOwner owner;
    const std::wstring file = scratch / (std::wstring(c.path + 1) + L".bin");
    owner.StartRequest(DirectDownload(FileTask(c.kind, file), server.Url(c.path)));
    ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 15000)) << c.path;
    EXPECT_EQ(owner.posted[0].message, kSuccessMessage) << c.path;
    EXPECT_SAME_BYTES(ReadFileBytes(file), c.expected);
  }
  // WinINet cannot tell a cut chunked body from a whole one: those went to libcurl.
  for (const char* path : {"/chunked", "/chunked-manifest", "/chunked-empty"})
    EXPECT_EQ(2u, server.RequestsFor(path).size()) << path;
  EXPECT_EQ(1u, server.RequestsFor("/unannounced").size());
  EXPECT_TRUE(log.Contains(L"Chunked body without a length: libcurl fetches it, to see where it ends."));
}

TEST_F(RequestEngineTest, AChunkedBodyWhoseSizeOrDigestIsKnownIsReceivedOnce) {
  // The download step knows the component's size and MD5: either tells a cut chunked body from
  // a whole one, so the body WinINet receives is kept, never fetched a second time.
  const std::string body(60000, 'k');
  const json routes = json::array({
      {{"path", "/chunked"}, {"body", body}, {"chunked", true}, {"chunk", 4096}},
      {{"path", "/chunked-cut"}, {"body", body}, {"chunked", true}, {"body_mode", "short"}, {"cut_at", 20000}},
  });
  TestServer server(TestServer::Options{false, false, L"", routes});
  ASSERT_TRUE(server.ok()) << server.startError();
  struct Case {
    const wchar_t* path;
    int64_t expectedSize;
    bool digestChecked;
    bool whole;
  } cases[] = {
      {L"/chunked", 60000, false, true},
      {L"/chunked", 0, true, true},
      {L"/chunked-cut", 60000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " size " << c.expectedSize << " digest " << c.digestChecked);
    // /chunked serves two cases, so earlier requests are counted and only this case's one request
    // is checked.
    const size_t before = server.RequestsFor(WideToUtf8(c.path)).size();
    TestOwner owner;
    // All cases reuse one file; FileTask truncates it each time.
    const std::wstring file = scratch / L"kept.bin";
    TransferTask task = FileTask(TransferKind::ComponentFile, file);
    task.expectedSize = c.expectedSize;
    task.digestChecked = c.digestChecked;
    owner.StartRequest(DirectDownload(task, server.Url(c.path)));
    ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 15000));
    EXPECT_EQ(1u, server.RequestsFor(WideToUtf8(c.path)).size() - before);
    if (c.whole) {
      EXPECT_EQ(owner.posted[0].message, kSuccessMessage);
      EXPECT_SAME_BYTES(ReadFileBytes(file), body);
    } else {
      EXPECT_EQ(owner.posted[0].message, kFailureMessage);
      EXPECT_EQ(static_cast<TransferFailure>(owner.posted[0].lParam), TransferFailure::CutShort);
    }
  }
  // No case handed its body to libcurl.
  EXPECT_FALSE(log.Contains(L"libcurl fetches it"));
}

TEST_F(RequestEngineTest, TheLibcurlRoadTakesAChunkedBodyThatEndsAndRefusesACutOne) {
  const std::string body(50000, 'c');
  const json routes = json::array({
      {{"path", "/chunked"}, {"body", body}, {"chunked", true}, {"chunk", 4096}},
      {{"path", "/chunked-short"}, {"body", body}, {"chunked", true}, {"body_mode", "short"}},
  });
  TestServer server(TestServer::Options{false, true, L"", routes});
  ASSERT_TRUE(server.ok()) << server.startError();
  for (const wchar_t* path : {L"/chunked", L"/chunked-short"}) {
    const bool whole = std::wstring(path) == L"/chunked";
    TestOwner owner;
    const std::wstring file = scratch / (std::wstring(path + 1) + L"-curl.bin");
    HttpRequestSpec spec = DirectDownload(FileTask(TransferKind::ComponentFile, file), server.Url(path));
    // A download with a proxy goes to libcurl first.
    spec.proxyHost = L"127.0.0.1";
    spec.proxyPort = server.proxyPort();
    owner.StartRequest(spec);
    ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 30000)) << path;
    EXPECT_EQ(owner.posted[0].message, whole ? kSuccessMessage : kFailureMessage) << path;
    if (whole) {
      EXPECT_SAME_BYTES(ReadFileBytes(file), body);
    } else {
      // libcurl reports no status for a cut chunked body: wParam is 0 and the reason is CutShort.
      EXPECT_EQ(owner.posted[0].wParam, 0u);
      EXPECT_EQ(static_cast<TransferFailure>(owner.posted[0].lParam), TransferFailure::CutShort);
    }
  }
}

// Both roads: WinINet, and libcurl (a download with a proxy goes to libcurl first).
enum class Road { WinInet, Curl };

TEST_F(RequestEngineTest, BodiesPastTheirCapAreRefusedOrStoppedOnBothRoads) {
  // Generated, not stored: 2 GB bodies, announced or not.
  const int64_t huge = 2000000000;
  const json routes = json::array({
      {{"path", "/huge"}, {"virtual_size", huge}, {"ranges", false}},
      {{"path", "/huge-unannounced"}, {"virtual_size", huge}, {"ranges", false}, {"content_length", "omit"}},
      {{"path", "/huge-chunked"}, {"virtual_size", huge}, {"ranges", false}, {"chunked", true}, {"chunk", 65536}},
      {{"path", "/fits"}, {"virtual_size", 100000}},
  });
  TestServer server(TestServer::Options{false, true, L"", routes});
  ASSERT_TRUE(server.ok()) << server.startError();
  // A manifest's cap does not depend on expectedSize. For a component, the size its manifest
  // declares is the cap, so /fits passes with 100000 and is refused with 99999.
  struct Case {
    const wchar_t* path;
    TransferKind kind;
    int64_t expectedSize;
    Road road;
    bool whole;
  } cases[] = {
      {L"/huge", TransferKind::ManifestFile, 0, Road::WinInet, false},
      {L"/huge-unannounced", TransferKind::ManifestFile, 0, Road::WinInet, false},
      {L"/huge", TransferKind::ManifestFile, 0, Road::Curl, false},
      {L"/huge-unannounced", TransferKind::ManifestFile, 0, Road::Curl, false},
      // A component answered with more than the size its manifest declares.
      {L"/huge", TransferKind::ComponentFile, 100000, Road::WinInet, false},
      {L"/huge-chunked", TransferKind::ComponentFile, 100000, Road::WinInet, false},
      {L"/huge", TransferKind::ComponentFile, 100000, Road::Curl, false},
      {L"/huge-chunked", TransferKind::ComponentFile, 100000, Road::Curl, false},
      {L"/fits", TransferKind::ComponentFile, 100000, Road::WinInet, true},
      {L"/fits", TransferKind::ComponentFile, 100000, Road::Curl, true},
      {L"/fits", TransferKind::ComponentFile, 99999, Road::WinInet, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << WideToUtf8(c.path) << " kind " << static_cast<int>(c.kind) << " size "
                                    << c.expectedSize << (c.road == Road::Curl ? " libcurl" : " WinINet"));
    TestOwner owner;
    const std::wstring file = scratch / (L"capped" + std::to_wstring(++n) + L".bin");
    TransferTask task = FileTask(c.kind, file);
    task.expectedSize = c.expectedSize;
    // A checked digest keeps chunked component bodies on WinINet, as the single-fetch test shows.
    task.digestChecked = c.kind == TransferKind::ComponentFile;
    HttpRequestSpec spec = DirectDownload(task, server.Url(c.path));
    if (c.road == Road::Curl) {
      spec.proxyHost = L"127.0.0.1";
      spec.proxyPort = server.proxyPort();
    }
    // Counts libcurl handovers before the request, so a WinINet case can prove that none happened.
    const size_t curlRoadsBefore = log.Count(L"Use curl retry");
    owner.StartRequest(spec);
    ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 60000));
    if (c.road == Road::WinInet) EXPECT_EQ(curlRoadsBefore, log.Count(L"Use curl retry")) << "one road carries it";
    if (c.whole) {
      EXPECT_EQ(owner.posted[0].message, kSuccessMessage);
      EXPECT_EQ(ReadFileBytes(file).size(), 100000u);
      continue;
    }
    EXPECT_EQ(owner.posted[0].message, kFailureMessage);
    EXPECT_EQ(static_cast<TransferFailure>(owner.posted[0].lParam), TransferFailure::TooLarge);
    // FileTask created the file, so this proves the engine removed it after the refusal.
    EXPECT_FALSE(testing_support::FileExistsW(file)) << "nothing of a refused body stays";
  }

  // Bodies held in memory stop at their cap too.
  TestOwner owner;
  owner.StartRequest(PlainSpec(server.Url(L"/huge-unannounced")));
  ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 60000));
  EXPECT_EQ(owner.posted[0].message, kFailureMessage);
  EXPECT_EQ(static_cast<TransferFailure>(owner.posted[0].lParam), TransferFailure::TooLarge);
  ASSERT_EQ(owner.finishedBodies.size(), 1u);
  // The log lines below show the limits in use: an unannounced body stops past 1048576 bytes, and
  // an announced length above 16777216 is refused.
  EXPECT_LE(owner.finishedBodies[0].size(), size_t{1} << 20) << "received up to the cap, never past it";
  EXPECT_TRUE(log.Contains(L"/huge-unannounced goes past 1048576 bytes: the transfer stops."));
  EXPECT_TRUE(log.Contains(L"/huge announces 2000000000 bytes, more than the 16777216 it may have"));
}

TEST_F(RequestEngineTest, TrickledBodiesEndAtTheirDeadlineAndCrawlingDownloadsAtTheMinimumRate) {
  // The real deadline (a minute for a manifest) and rate window (a minute) are shortened here.
  ::SetEnvironmentVariableW(L"TAVO_TRANSFER_DEADLINE_MS", L"3000");
  ::SetEnvironmentVariableW(L"TAVO_TRANSFER_RATE_WINDOW_MS", L"3000");
  // Clears both variables when the scope ends, including after an ASSERT returns early, so later
  // tests run with the real limits.
  struct Restore {
    ~Restore() {
      ::SetEnvironmentVariableW(L"TAVO_TRANSFER_DEADLINE_MS", nullptr);
      ::SetEnvironmentVariableW(L"TAVO_TRANSFER_RATE_WINDOW_MS", nullptr);
    }
  } restore;
  // 636 bytes at one byte every 100 ms take about 64 seconds, far past the 3-second deadline.
  const std::string manifest = "[setup]\nproductionname=Tavo Studio\n" + std::string(600, ';') + "\n";
  constexpr int64_t kCrawlSize = 64 << 20;
  const json routes = json::array({
      // One byte every 100 ms: a minute for this manifest, hours for a large one.
      {{"path", "/trickle"}, {"body", manifest}, {"body_mode", "slow"}, {"chunk", 1}, {"interval_ms", 100}},
      // 500 bytes a second, below the minimum of 1 KiB a second.
      {{"path", "/crawl"}, {"virtual_size", 1000000}, {"body_mode", "slow"}, {"chunk", 100}, {"interval_ms", 200}},
      // 40 KB a second: slow, but moving, for longer than the rate window.
      {{"path", "/steady"}, {"virtual_size", 200000}, {"body_mode", "slow"}, {"chunk", 4000}, {"interval_ms", 100}},
      // 16 MiB at once, then 10 bytes a second: the crawl begins in the middle of a fast body.
      {{"path", "/fastcrawl"}, {"virtual_size", kCrawlSize}, {"body_mode", "crawl"}, {"cut_at", 16 << 20},
       {"chunk", 10}, {"interval_ms", 1000}},
      {{"path", "/fastcrawl-chunked"}, {"virtual_size", kCrawlSize}, {"body_mode", "crawl"}, {"cut_at", 16 << 20},
       {"chunk", 10}, {"interval_ms", 1000}, {"chunked", true}},
  });
  TestServer server(TestServer::Options{false, true, L"", routes});
  ASSERT_TRUE(server.ok()) << server.startError();
  struct Case {
    const wchar_t* path;
    TransferKind kind;
    Road road;
    TransferFailure failure;  // Unknown: whole
    int64_t expectedSize = 0;  // a chunked body stays on WinINet only when its size is known
  } cases[] = {
      {L"/trickle", TransferKind::ManifestFile, Road::WinInet, TransferFailure::TimedOut},
      {L"/trickle", TransferKind::ManifestFile, Road::Curl, TransferFailure::TimedOut},
      {L"/crawl", TransferKind::ComponentFile, Road::WinInet, TransferFailure::TooSlow},
      {L"/crawl", TransferKind::ComponentFile, Road::Curl, TransferFailure::TooSlow},
      {L"/steady", TransferKind::ComponentFile, Road::WinInet, TransferFailure::Unknown},
      {L"/steady", TransferKind::ComponentFile, Road::Curl, TransferFailure::Unknown},
      {L"/fastcrawl", TransferKind::ComponentFile, Road::WinInet, TransferFailure::TooSlow},
      {L"/fastcrawl", TransferKind::ComponentFile, Road::Curl, TransferFailure::TooSlow},
      {L"/fastcrawl-chunked", TransferKind::ComponentFile, Road::WinInet, TransferFailure::TooSlow, kCrawlSize},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << WideToUtf8(c.path) << (c.road == Road::Curl ? " libcurl" : " WinINet"));
    TestOwner owner;
    const std::wstring file = scratch / (L"paced" + std::to_wstring(++n) + L".bin");
    TransferTask task = FileTask(c.kind, file);
    // Only the chunked fastcrawl case sets a size, which keeps it on WinINet.
    task.expectedSize = c.expectedSize;
    HttpRequestSpec spec = DirectDownload(task, server.Url(c.path));
    if (c.road == Road::Curl) {
      spec.proxyHost = L"127.0.0.1";
      spec.proxyPort = server.proxyPort();
    }
    owner.StartRequest(spec);
    // Well below the minute the trickle and the crawl would last.
    ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 20000));
    if (c.failure == TransferFailure::Unknown) {
      EXPECT_EQ(owner.posted[0].message, kSuccessMessage);
      // Only /steady succeeds, with its 200000 bytes.
      EXPECT_EQ(ReadFileBytes(file).size(), 200000u);
    } else {
      EXPECT_EQ(owner.posted[0].message, kFailureMessage);
      EXPECT_EQ(static_cast<TransferFailure>(owner.posted[0].lParam), c.failure);
    }
  }
  // Both kinds of stop were logged by at least one case.
  EXPECT_TRUE(log.Contains(L"bytes: the transfer took longer than its deadline."));
  EXPECT_TRUE(log.Contains(L"bytes: the transfer stayed below its minimum rate."));
}

TEST_F(RequestEngineTest, AFailedDownloadLeavesNoEmptyFileOrErrorPage) {
  const json routes = json::array({{{"path", "/missing"}, {"status", 404}, {"body", "<html>not here</html>"}}});
  TestServer server(TestServer::Options{false, true, L"", routes});
  ASSERT_TRUE(server.ok()) << server.startError();
  struct Case {
    const char* what;
    std::wstring url;
    bool viaCurl;
    WPARAM status;
  } cases[] = {
      {"404 on the WinINet road", server.Url(L"/missing"), false, 404},
      {"404 on the libcurl road", server.Url(L"/missing"), true, 404},
      {"refused port", L"http://127.0.0.1:" + std::to_wstring(ClosedPort()) + L"/x", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestOwner owner;
    // Every case reuses one file name. FileTask creates the file, so the check below proves each
    // failure removed it.
    const std::wstring file = scratch / L"failed.bin";
    HttpRequestSpec spec = DirectDownload(FileTask(TransferKind::ComponentFile, file), c.url);
    if (c.viaCurl) {
      spec.proxyHost = L"127.0.0.1";
      spec.proxyPort = server.proxyPort();
    }
    owner.StartRequest(spec);
    ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 40000));
    EXPECT_EQ(owner.posted[0].message, kFailureMessage);
    EXPECT_EQ(owner.posted[0].wParam, c.status);
    EXPECT_FALSE(testing_support::FileExistsW(file));
  }
}

TEST_F(RequestEngineTest, CancelledBlockedRequestRaisesNoFurtherEvents) {
  TestServer server(TestServer::Options{
      false, false, L"",
      json::array({{{"path", "/stall"}, {"virtual_size", 1 << 20}, {"body_mode", "stall"}, {"cut_at", 65536}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  TestOwner owner;
  const int id = owner.StartRequest(PlainSpec(server.Url(L"/stall")));
  // The body read now waits for bytes that never come.
  ASSERT_TRUE(PumpUntil([&] { return !owner.headersIds.empty(); }, 15000));
  ASSERT_NE(owner.FindRequest(id), nullptr);

  // CancelRequest removes the id from lookup at once but keeps the request as retired while its
  // thread is still blocked in the read.
  owner.CancelRequest(id);
  EXPECT_EQ(owner.FindRequest(id), nullptr);
  EXPECT_EQ(owner.GetRetiredCount(), 1u);
  // The blocked read ends within the handle's time limit; then the request is purged.
  ASSERT_TRUE(PumpUntil([&] { return owner.GetRetiredCount() == 0; }, 30000));
  PumpFor(300);
  // Once it is cancelled, the read ending neither finishes the request nor posts a message.
  EXPECT_TRUE(owner.finishedIds.empty());
  EXPECT_TRUE(owner.posted.empty());
}

TEST_F(RequestEngineTest, ManagerDestructionEndsBlockedTransfersWithinTheWait) {
  TestServer server(TestServer::Options{
      false, false, L"",
      json::array({{{"path", "/stall"}, {"virtual_size", 1 << 20}, {"body_mode", "stall"}, {"cut_at", 65536}},
                   {{"path", "/after"}, {"body", "still works"}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  auto owner = std::make_unique<TestOwner>();
  owner->StartRequest(PlainSpec(server.Url(L"/stall")));
  // Two blocked requests, so teardown must end more than one thread.
  owner->StartRequest(PlainSpec(server.Url(L"/stall")));
  ASSERT_TRUE(PumpUntil([&] { return owner->headersIds.size() == 2; }, 15000));

  // Returns at all: the manager does not wait for the blocked reads without end.
  owner.reset();

  // The process goes on: a new manager transfers as usual.
  TestOwner next;
  // Checks that the teardown left the process able to run a new manager.
  next.StartRequest(PlainSpec(server.Url(L"/after")));
  ASSERT_TRUE(PumpUntil([&] { return next.HasPosted(); }, 15000));
  EXPECT_EQ(next.finishedBodies, (std::vector<std::string>{"still works"}));
}

TEST_F(RequestEngineTest, TimeoutCallsOnTimeoutAndEndsTheRequest) {
  TestServer server(TestServer::Options{
      false, false, L"",
      json::array({{{"path", "/stall"}, {"virtual_size", 1 << 20}, {"body_mode", "stall"}, {"cut_at", 1000}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  TestOwner owner;
  HttpRequestSpec spec = PlainSpec(server.Url(L"/stall"));
  // 700 ms is far shorter than the stall, which never ends.
  spec.timeoutMs = 700;
  const int id = owner.StartRequest(spec);
  ASSERT_TRUE(PumpUntil([&] { return !owner.timeoutIds.empty(); }, 5000));
  EXPECT_EQ(owner.timeoutIds, (std::vector<int>{id}));
  // The timeout removes the request, and no finished callback follows.
  EXPECT_EQ(owner.FindRequest(id), nullptr);
  PumpFor(300);
  EXPECT_TRUE(owner.finishedIds.empty());
}

TEST_F(RequestEngineTest, ReceiveBufferStaysBoundedWhileTheOwnerDrains) {
  const size_t drainMark = 256 * 1024;
  const size_t limit = 1024 * 1024;
  // Drain requests start at 256 KiB buffered, and reads wait above 1 MiB. TearDown restores the
  // limits.
  HttpRequestManager::SetReceiveBufferLimits(drainMark, limit);
  // 24 MiB, 24 times the limit, so the buffer must be drained many times.
  const int size = 24 << 20;
  TestServer server;
  ASSERT_TRUE(server.ok()) << server.startError();
  TestOwner owner;
  owner.drainOnTimer = false;  // only the engine's requests to drain empty the buffer
  size_t peak = 0;
  const std::wstring path = scratch / L"big.bin";
  const int id = owner.StartRequest(
      DirectDownload(FileTask(TransferKind::ComponentFile, path), server.Url(L"/virtual/" + std::to_wstring(size))));
  ASSERT_TRUE(PumpUntil(
      [&] {
        // Reads the request's own high-water mark between pumps, so a peak reached between two
        // samples is still counted.
        if (HttpRequest* request = owner.FindRequest(id)) peak = std::max(peak, request->GetPeakBufferedBytes());
        return owner.HasPosted();
      },
      60000));
  EXPECT_EQ(owner.posted[0].message, kSuccessMessage);
  EXPECT_GT(owner.drainCalls, 0u);
  // A read that would carry the buffer past its limit waits for the drain first.
  EXPECT_LE(peak, limit);
  EXPECT_SAME_BYTES(ReadFileBytes(path), SyntheticBytes(0, size));
}

TEST_F(RequestEngineTest, HttpsWithASelfSignedCertificateSucceeds) {
  // The first option gives the server an HTTPS port, checked as nonzero below.
  TestServer server(TestServer::Options{true, false, L"", json::array({{{"path", "/tls"}, {"body", "secret"}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  ASSERT_NE(server.httpsPort(), 0);
  TestOwner owner;
  owner.StartRequest(PlainSpec(server.HttpsUrl(L"/tls")));
  ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 15000));
  EXPECT_EQ(owner.posted[0].message, kSuccessMessage);
  EXPECT_EQ(owner.finishedBodies, (std::vector<std::string>{"secret"}));
  // The certificate did not send the request over to libcurl.
  EXPECT_FALSE(log.Contains(L"Use curl retry!"));
  // Counts only requests that arrived over HTTPS.
  EXPECT_EQ(server.RequestsFor("/tls", "https").size(), 1u);
}

TEST_F(RequestEngineTest, DownloadWithAProxyGoesToLibcurlFirst) {
  // No routes are needed: the server makes up /virtual/<n> anyway.
  TestServer server(TestServer::Options{false, true, L"", json()});
  ASSERT_TRUE(server.ok()) << server.startError();
  TestOwner owner;
  const std::wstring path = scratch / L"proxied.bin";
  HttpRequestSpec spec = DirectDownload(FileTask(TransferKind::ComponentFile, path), server.Url(L"/virtual/70000"));
  spec.proxyHost = L"127.0.0.1";
  spec.proxyPort = server.proxyPort();
  owner.StartRequest(spec);
  ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 30000));

  EXPECT_EQ(owner.posted[0].message, kSuccessMessage);
  EXPECT_SAME_BYTES(ReadFileBytes(path), SyntheticBytes(0, 70000));
  const std::wstring text = log.Text();
  const size_t first = text.find(L"Use curl first for download request with resolved proxy: 127.0.0.1:" +
                                 std::to_wstring(server.proxyPort()));
  const size_t retry = text.find(L"Use curl retry! status error:0");
  const size_t result = text.find(L"Curl retry result:200");
  EXPECT_NE(first, std::wstring::npos);
  EXPECT_NE(retry, std::wstring::npos);
  EXPECT_NE(result, std::wstring::npos);
  // The order shows the choice of libcurl came first, then the handover with no WinINet status,
  // then libcurl's 200.
  EXPECT_TRUE(first < retry && retry < result);
  // WinINet never sent it: the one request came from libcurl (which chooses its own proxy;
  // none is configured here).
  auto requests = server.RequestsFor("/virtual/70000");
  ASSERT_EQ(requests.size(), 1u);
  // The request lacks WinINet's User-Agent, so libcurl sent it.
  EXPECT_NE(requests[0]["headers"].value("User-Agent", ""), "QLXHTTP");
}

TEST_F(RequestEngineTest, FailedSendFallsBackToLibcurlAndReportsItsStatus) {
  TestOwner owner;
  const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(ClosedPort()) + L"/nothing";
  owner.StartRequest(DirectDownload(FileTask(TransferKind::ComponentFile, scratch / L"none.bin"), url));
  ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 40000));
  EXPECT_EQ(owner.posted[0].message, kFailureMessage);
  EXPECT_EQ(owner.posted[0].wParam, 0u);
  EXPECT_TRUE(log.Contains(L"---------------------HttpSendRequest-----------------------  error:12029"));
  EXPECT_TRUE(log.Contains(L"Use curl retry! status error:0"));
  EXPECT_TRUE(log.Contains(L"Curl retry result:0"));
  ASSERT_EQ(owner.finished.size(), 1u);
  // libcurl fails too, and the finished callback still runs once, with status 0.
  EXPECT_EQ(owner.finished[0].statusCode, 0);
}

TEST_F(RequestEngineTest, RefusingProxyLeadsToADirectRetryAndThenToDirectMode) {
  // Prefer-direct mode is shared by the whole process; it is reset so that no earlier test has set
  // it.
  ResetPreferDirectModeForTesting();
  TestServer server(TestServer::Options{
      false, true, L"",
      json::array({{{"path", "/proxy.pac"},
                    {"body", "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:{proxy_port}\"; }"},
                    {"content_type", "application/x-ns-proxy-autoconfig"}}})});
  ASSERT_TRUE(server.ok()) << server.startError();
  // The test relies on this mode to make each request through the proxy port fail.
  ASSERT_TRUE(server.SetProxyMode("close"));
  IeConnectionSettings settings;
  settings.pacUrl = WideToUtf8(server.Url(L"/proxy.pac"));
  ASSERT_TRUE(WriteIeConnectionSettings(settings));

  const std::wstring url = server.Url(L"/virtual/50000");
  TestOwner owner;
  // DownloadHeader takes the proxy from the PAC answer and logs that it did.
  HttpRequestSpec first = DownloadHeader(FileTask(TransferKind::ComponentFile, scratch / L"first.bin"), url);
  EXPECT_EQ(first.proxyHost, L"127.0.0.1");
  EXPECT_EQ(first.proxyPort, server.proxyPort());
  EXPECT_TRUE(log.Contains(L"DownloadHeader use resolved PAC proxy: " + server.ProxyAddress()));
  owner.StartRequest(first);
  ASSERT_TRUE(PumpUntil([&] { return owner.posted.size() == 1; }, 40000));
  EXPECT_EQ(owner.posted[0].message, kSuccessMessage);
  EXPECT_SAME_BYTES(ReadFileBytes(scratch / L"first.bin"), SyntheticBytes(0, 50000));
  EXPECT_TRUE(log.Contains(L"Curl use resolved PAC proxy: " + server.ProxyAddress()));
  EXPECT_TRUE(log.Contains(L"Curl with proxy failed, retry direct: " + url));
  EXPECT_TRUE(log.Contains(L"Curl direct fallback succeeded, enable prefer direct mode."));
  // A direct success after a failed proxy turns prefer-direct mode on for later downloads.
  EXPECT_TRUE(PreferDirectMode());

  // Requests that reached the proxy port, taken as the baseline for the second download.
  const size_t proxied = server.RequestsFor("/virtual/50000", "proxy").size();
  EXPECT_GE(proxied, 1u);
  owner.StartRequest(DownloadHeader(FileTask(TransferKind::ComponentFile, scratch / L"second.bin"), url));
  ASSERT_TRUE(PumpUntil([&] { return owner.posted.size() == 2; }, 40000));
  EXPECT_EQ(owner.posted[1].message, kSuccessMessage);
  EXPECT_SAME_BYTES(ReadFileBytes(scratch / L"second.bin"), SyntheticBytes(0, 50000));
  EXPECT_TRUE(log.Contains(L"Curl prefer direct mode is enabled, skip proxy: " + url));
  // The count is unchanged: the second download skipped the proxy completely.
  EXPECT_EQ(server.RequestsFor("/virtual/50000", "proxy").size(), proxied);
}

}  // namespace
}  // namespace nettest
