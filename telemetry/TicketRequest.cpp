/*
 * Builds the multipart/form-data POST that opens a helpdesk ticket. It starts from
 * DownloadHeader's request for the task and URL, then appends parts for the report fields, the
 * fixed ticket fields, the tags and each readable attachment. It closes the body with the final
 * boundary and adds the authorisation, content-type and length headers. The problem tags are
 * cleared once they are written.
 */
#include "telemetry/TicketRequest.h"

#include <windows.h>

#include "common/FileBasics.h"
#include "common/ProblemTags.h"
#include "common/RunSettings.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "net/RequestEngine.h"
#include "telemetry/HelpdeskSettings.h"

// The boundary separates the parts and is also named in the Content-Type header, so it must not
// occur inside any part.
const char kTicketBoundary[] = "------CvaMvlTcmpXmqbxttmOaPm7PiulUqHczk5";

namespace {

// An attachment is the log archive of one run; anything larger is not a log and is left out.
constexpr LONGLONG kMaxAttachmentBytes = 64LL * 1024 * 1024;

// The file's bytes, only when all of them could be read.
bool ReadWhole(const std::wstring& path, std::string& bytes) {
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  LARGE_INTEGER size{};
  // The size is checked before any allocation, so a file over 64 MiB is never read.
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 || size.QuadPart > kMaxAttachmentBytes) return false;
  bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD read = 0;
    // Reading 0 bytes before the end means the file got shorter, so the attachment is dropped.
    if (!::ReadFile(file.get(), &bytes[done], static_cast<DWORD>(bytes.size() - done), &read, nullptr) || read == 0)
      return false;
    done += read;
  }
  return true;
}

}  // namespace

// Each part has the form "--<boundary>\r\nContent-Disposition: form-data; name="x"[;
// filename="f"]\r\n\r\n<value>\r\n", with no Content-Type of its own.
void AppendFormPart(std::string& body, const std::string& name, const std::string& value, const std::string* fileName) {
  body += "--";
  body += kTicketBoundary;
  body += "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
  if (fileName) body += "; filename=\"" + *fileName + "\"";
  body += "\r\n\r\n";
  body += value;
  body += "\r\n";
}

HttpRequestSpec BuildTicketRequest(const TransferTask& task, const std::wstring& url, const ProblemReport& report,
                                   const std::vector<std::wstring>& attachments) {
  HttpRequestSpec spec = DownloadHeader(task, url);
  // The verb is switched to a form POST after DownloadHeader has set up the request.
  spec.verb = HttpVerb::PostForm;
  std::string body;
  AppendFormPart(body, "subject", WideToUtf8(report.subject));
  AppendFormPart(body, "email", WideToUtf8(report.email));
  AppendFormPart(body, "description", WideToUtf8(report.description));
  AppendFormPart(body, "name", WideToUtf8(report.name));
  AppendFormPart(body, "group_id", "4699375367528");
  AppendFormPart(body, "status", "2");
  AppendFormPart(body, "priority", "1");
  AppendFormPart(body, "type", "Problem");
  AppendFormPart(body, "custom_fields[cf_version]", "Other");
  AppendFormPart(body, "custom_fields[cf_categroy]", "Install / Uninstall");
  AppendFormPart(body, "tags[]", "Installation Failure");
  // The install id goes in as a tag next to the fixed one, so tickets can be matched to a run.
  AppendFormPart(body, "tags[]", WideToUtf8(Settings().installId));
  for (const std::wstring& tag : ProblemTags::Items()) AppendFormPart(body, "tags[]", WideToUtf8(tag));
  // Clearing the tags after use means each tag goes into one ticket only.
  ProblemTags::Clear();
  for (const std::wstring& path : attachments) {
    std::string bytes;
    if (!ReadWhole(path, bytes)) continue;
    // A quote would end the field early; a Windows path holds none.
    const std::string fileName = WideToUtf8(path);
    if (fileName.find('"') != std::string::npos) continue;
    AppendFormPart(body, "attachments[]", bytes, &fileName);
  }
  // The closing delimiter is the boundary followed by "--".
  body += "--";
  body += kTicketBoundary;
  body += "--\r\n";
  spec.headers += L"Accept: */*\r\n";
  spec.headers += L"Authorization: Basic " + Utf8ToWide(kHelpdeskCredential) + L"\r\n";
  spec.headers += L"Connection: keep-alive\r\n";
  spec.headers += L"Content-Type: multipart/form-data; boundary=" + Utf8ToWide(kTicketBoundary) + L"\r\n";
  // Content-Length is taken from the finished body, so the body must not change after this line.
  // The swap moves the body into the request without copying it.
  spec.headers += L"Content-Length: " + std::to_wstring(body.size()) + L"\r\n";
  spec.body.swap(body);
  return spec;
}
