/*
 * Tests the pieces of a problem report: the search for prerequisite installer logs in a temp
 * folder, packing log files into a zip, building the multipart ticket request, sending it to a
 * local test server, and the system description written to the log. PrepareProblemReport takes the
 * global problem tags and the install log, packs the log into an archive in the folder it is
 * given, and returns a request spec. TestOwner runs that spec, and the test server answers with
 * JSON describing the form parts and zip entries it parsed. The tags are shared static state, so
 * each test clears them before use.
 */
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "common/InstallLog.h"
#include "common/ProblemTags.h"
#include "common/RunSettings.h"
#include "common/TextConvert.h"
#include "minizip/unzip.h"
#include "minizip/iowin32.h"
#include "net/NetTestSupport.h"
#include "net/TestOwner.h"
#include "system/FileMd5.h"
#include "telemetry/LogArchive.h"
#include "telemetry/PrerequisiteLogs.h"
#include "telemetry/ProblemReport.h"
#include "telemetry/SystemDescription.h"
#include "telemetry/TicketRequest.h"

namespace {

using nettest::json;
using nettest::PumpUntil;
using nettest::RegistrySandbox;
using nettest::TestOwner;
using nettest::TestServer;
using testing_support::CreateFolders;
using testing_support::LogCapture;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

// FILETIME counts 100-ns ticks, so one hour is 3600 × 10,000,000 = 36,000,000,000 ticks. The
// 64-bit sum is split back into the low and high halves FILETIME holds.
FILETIME HoursAfter(const FILETIME& now, ULONGLONG hours) {
  ULARGE_INTEGER value;
  value.LowPart = now.dwLowDateTime;
  value.HighPart = now.dwHighDateTime;
  value.QuadPart += hours * 3600ULL * 10000000ULL;
  return FILETIME{value.LowPart, value.HighPart};
}

// The search order is not fixed, so results and expectations are sorted before they are compared.
std::vector<std::wstring> Sorted(std::vector<std::wstring> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The files are created now; the search is run as if later, so that their age is what varies.
TEST(PrerequisiteLogSearch, AgeAndNameRules) {
  ScratchDir temp;
  for (const wchar_t* name : {L"Vcredist_x86_20261212.log", L"vcredist_x86.exe", L"dd.NET_Framework.html", L"setup.net",
                              L"vcredist.net.txt", L"unrelated.log"})
    ASSERT_TRUE(WriteFileBytes(temp / name, "log"));
  ASSERT_TRUE(CreateFolders(temp / L"sub"));
  ASSERT_TRUE(WriteFileBytes(temp / L"sub\\vcredist_deep.log", "log"));
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);

  // "vcredist.net.txt" is listed twice because it matches two name rules and is reported once per
  // rule. The .exe, the unrelated log and the file in the sub-folder are never reported, because
  // the search does not recurse.
  const std::vector<std::wstring> recent = Sorted({temp / L"Vcredist_x86_20261212.log", temp / L"dd.NET_Framework.html",
                                                   temp / L"setup.net", temp / L"vcredist.net.txt",
                                                   temp / L"vcredist.net.txt"});
  EXPECT_EQ(Sorted(FindPrerequisiteLogs(temp.path(), HoursAfter(now, 1))), recent);
  EXPECT_EQ(Sorted(FindPrerequisiteLogs(temp.path(), HoursAfter(now, 24))), recent);
  // Two days on only the entry named after a pattern is still taken.
  EXPECT_EQ(FindPrerequisiteLogs(temp.path(), HoursAfter(now, 48)), std::vector<std::wstring>{temp / L"setup.net"});
}

// The entries of a zip file: name and size.
std::vector<std::pair<std::string, uint64_t>> ZipEntries(const std::wstring& path) {
  std::vector<std::pair<std::string, uint64_t>> entries;
  zlib_filefunc64_def io;
  // Makes minizip open the archive through the wide-character Win32 file calls, so the wide path
  // can be passed directly.
  fill_win32_filefunc64W(&io);
  unzFile zip = unzOpen2_64(path.c_str(), &io);
  if (!zip) return entries;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    char name[260] = {};
    // A header that cannot be read stops the walk, and the entries collected so far are returned.
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) break;
    entries.emplace_back(name, info.uncompressed_size);
  }
  unzClose(zip);
  return entries;
}

TEST(LogArchive, EntriesAreLeafNamesAndAMissingFileIsEmpty) {
  ScratchDir scratch;
  ASSERT_TRUE(CreateFolders(scratch / L"a"));
  ASSERT_TRUE(WriteFileBytes(scratch / L"a\\one.Log", std::string(5000, 'x')));
  // The second file does not exist. It must still get an entry, with zero bytes.
  ASSERT_TRUE(PackFiles(scratch / L"logs.zip", {scratch / L"a\\one.Log", scratch / L"missing_ISM.Log"}));
  const auto entries = ZipEntries(scratch / L"logs.zip");
  ASSERT_EQ(entries.size(), 2u);
  // Entries keep only the leaf name, without the "a\\" folder.
  EXPECT_EQ(entries[0], std::make_pair(std::string("one.Log"), uint64_t{5000}));
  EXPECT_EQ(entries[1], std::make_pair(std::string("missing_ISM.Log"), uint64_t{0}));
  // Packing into a folder that does not exist fails instead of creating the folder.
  EXPECT_FALSE(PackFiles(scratch / L"no such folder\\logs.zip", {scratch / L"a\\one.Log"}));
}

// The description keeps an HTML entity and a tag, and the name has a non-ASCII letter. The sent
// form must carry the first verbatim and the second as UTF-8 bytes C3 96.
ProblemReport SampleReport() {
  ProblemReport report;
  report.email = L"ann@example.com";
  report.subject = L"Install stops";
  report.description = L"first&nbsp;line<br/>second";
  report.name = L"Ann \u00D6";
  return report;
}

// Returns the text after "Name: " up to the next CRLF, or to the end when none follows. A header
// that is not there gives the empty string.
std::wstring HeaderValue(const std::wstring& headers, const std::wstring& name) {
  const size_t at = headers.find(name + L": ");
  if (at == std::wstring::npos) return L"";
  const size_t start = at + name.size() + 2;
  return headers.substr(start, headers.find(L"\r\n", start) - start);
}

TEST(TicketRequest, BodyShapeWithoutTagsOrReadableAttachments) {
  ScratchDir scratch;
  // The tags are global; they are cleared so that tags left by another test cannot change the
  // count below.
  ProblemTags::Clear();
  TransferTask task;
  task.kind = TransferKind::TicketPost;
  HttpRequestSpec spec =
      BuildTicketRequest(task, L"http://127.0.0.1:9/api/v2/tickets", SampleReport(), {scratch / L"missing.zip"});
  EXPECT_EQ(spec.verb, HttpVerb::PostForm);
  const std::string closing = std::string("--") + kTicketBoundary + "--\r\n";
  ASSERT_GE(spec.body.size(), closing.size());
  EXPECT_EQ(spec.body.substr(spec.body.size() - closing.size()), closing);
  // Content-Length must equal the final body size in bytes, closing boundary included.
  EXPECT_EQ(HeaderValue(spec.headers, L"Content-Length"), std::to_wstring(spec.body.size()));
  size_t tags = 0;
  for (size_t at = spec.body.find("name=\"tags[]\""); at != std::string::npos; at = spec.body.find("name=\"tags[]\"", at + 1))
    ++tags;
  EXPECT_EQ(tags, 2u) << "Installation Failure and the install id";
  EXPECT_EQ(spec.body.find("attachments[]"), std::string::npos);
  EXPECT_NE(spec.body.find("Content-Disposition: form-data; name=\"subject\"\r\n\r\nInstall stops\r\n"),
            std::string::npos);
}

class ProblemReportSend : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every report request in this fixture goes to the local server, through the helpdesk origin
    // environment variable, which TearDown clears.
    ASSERT_TRUE(server.ok()) << server.startError();
    ::SetEnvironmentVariableW(L"TAVO_HELPDESK_ORIGIN", server.Url(L"").c_str());
  }
  void TearDown() override { ::SetEnvironmentVariableW(L"TAVO_HELPDESK_ORIGIN", nullptr); }

  ScratchDir scratch;
  RegistrySandbox registry;
  LogCapture log{scratch.path()};
  TestServer server;
};

TEST_F(ProblemReportSend, TheHelpdeskReceivesTheFormWithTheLogArchive) {
  LogInfo(L"a line the helpdesk must see");
  ProblemTags::Clear();
  ProblemTags::Add(L"Download failed");
  ProblemTags::Add(L"HttpCode-404");
  // The duplicate must appear only once among the sent tags. The list below has it once, after the
  // two tags every report carries.
  ProblemTags::Add(L"Download failed");
  const std::wstring logPath = InstallLog::LogFilePath();
  TransferTask task;
  task.kind = TransferKind::TicketPost;
  task.notify = true;
  task.successMessage = nettest::kSuccessMessage;
  task.failureMessage = nettest::kFailureMessage;
  HttpRequestSpec spec = PrepareProblemReport(task, SampleReport(), false, scratch.path());
  EXPECT_TRUE(ProblemTags::Items().empty()) << "the report empties the tags";
  std::string logMd5;
  // The hash is taken after the report was prepared. It must match the archived entry, so the
  // archive holds the log as it stood at that point.
  ASSERT_TRUE(Md5Hex(ReadFileBytes(logPath), logMd5));

  TestOwner owner;
  owner.StartRequest(spec);
  ASSERT_TRUE(PumpUntil([&] { return owner.HasPosted(); }, 30000));
  EXPECT_EQ(owner.posted[0].message, nettest::kSuccessMessage);
  EXPECT_TRUE(owner.LastResponseWas201());

  auto requests = server.RequestsFor("/api/v2/tickets");
  ASSERT_EQ(requests.size(), 1u);
  const json& request = requests[0];
  EXPECT_EQ(request["method"], "POST");
  // The credentials are compared with the expected header value as a literal, not rebuilt by the
  // test.
  EXPECT_EQ(request["headers"].value("Authorization", ""), "Basic VHY3cVB6M0xtSzl3WGMyUmJONWU6WA==");
  const json& ticket = request["ticket"];
  ASSERT_TRUE(ticket.value("well_formed", false)) << ticket.dump(1);
  EXPECT_TRUE(ticket.value("content_length_matches", false)) << request["headers"].dump();

  const std::string installId = WideToUtf8(Settings().installId);
  const std::vector<std::pair<std::string, std::string>> textParts = {
      {"subject", "Install stops"}, {"email", "ann@example.com"}, {"description", "first&nbsp;line<br/>second"},
      {"name", "Ann \xC3\x96"}, {"group_id", "4699375367528"}, {"status", "2"}, {"priority", "1"},
      {"type", "Problem"}, {"custom_fields[cf_version]", "Other"},
      {"custom_fields[cf_categroy]", "Install / Uninstall"}, {"tags[]", "Installation Failure"},
      {"tags[]", installId}, {"tags[]", "Download failed"}, {"tags[]", "HttpCode-404"}};
  const json& parts = ticket["parts"];
  // Fourteen text parts, in this exact order, followed by one attachment part.
  ASSERT_EQ(parts.size(), textParts.size() + 1) << parts.dump(1);
  for (size_t i = 0; i < textParts.size(); ++i) {
    EXPECT_EQ(parts[i].value("name", ""), textParts[i].first) << i;
    EXPECT_EQ(parts[i].value("value", ""), textParts[i].second) << i;
  }
  const json& attachment = parts[textParts.size()];
  EXPECT_EQ(attachment.value("name", ""), "attachments[]");
  const std::string archive = attachment.value("filename", "");
  // The archive is created directly in the folder passed to PrepareProblemReport.
  EXPECT_EQ(archive.rfind(WideToUtf8(scratch.path()) + "\\", 0), 0u) << archive;
  EXPECT_EQ(archive.substr(archive.size() - 4), ".zip");
  ASSERT_TRUE(attachment.contains("zip_entries")) << attachment.dump();
  ASSERT_EQ(attachment["zip_entries"].size(), 1u) << attachment.dump();
  const json& entry = attachment["zip_entries"][0];
  const std::wstring logLeaf = logPath.substr(logPath.find_last_of(L'\\') + 1);
  EXPECT_EQ(entry.value("name", ""), WideToUtf8(logLeaf));
  EXPECT_EQ(entry.value("md5", ""), logMd5);
  EXPECT_EQ(entry.value("compress_type", 0), 8) << "deflated";
}

TEST(SystemDescription, EveryLineIsWritten) {
  ScratchDir scratch;
  LogCapture log(scratch.path());
  LogSystemDescription();
  // Only a prefix of each line is checked, since the values after them depend on the machine.
  for (const wchar_t* line :
       {L"Debug OS Version:", L"Debug Memory Size:", L"Debug Current User: ", L"Debug Installer version:",
        L"Debug ini file version:", L"Debug OS CPU Info:", L"Debug OS GPU Info:",
        L"====================================================Process List"
        L"====================================================",
        L"Debug Thread-Name:", L"  Thread-ID:", L"  Thread-Count:", L" Parent-ID:",
        L"====================================================Process List End"
        L"================================================"})
    EXPECT_TRUE(log.Contains(line)) << WideToUtf8(line);
}

}  // namespace
