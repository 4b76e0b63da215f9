// The helpdesk ticket request of a problem report: one multipart/form-data POST with the
// user's texts, fixed classification fields, the run's failure tags and the log archive.
#pragma once
#include <string>
#include <vector>

#include "manifest/InstallStep.h"
#include "net/HttpRequestSpec.h"

extern const char kTicketBoundary[];

// One form part: "--" boundary CRLF, the disposition (with "; filename=" for a file) CRLF
// CRLF, the value CRLF.
void AppendFormPart(std::string& body, const std::string& name, const std::string& value,
                    const std::string* fileName = nullptr);

// The whole request for `url`: the task and the user's proxy (DownloadHeader), verb POST, the
// body, and the header lines. The tags are the run's ProblemTags, which are emptied. Each
// attachment that can be read whole becomes an "attachments[]" part named by its full path;
// one that cannot is left out.
HttpRequestSpec BuildTicketRequest(const TransferTask& task, const std::wstring& url, const ProblemReport& report,
                                   const std::vector<std::wstring>& attachments);
