// Turning the user's problem report into the helpdesk request: the logs to attach are packed
// into one archive in the run's working folder and the ticket request is built around it.
#pragma once
#include <string>
#include <vector>

#include "manifest/InstallStep.h"
#include "net/HttpRequestSpec.h"

// The files a report packs, in order: the prerequisite setups' logs (only after such a setup
// failed), the run's log, and the setups' shared log when it exists.
std::vector<std::wstring> ReportFiles(bool prerequisiteSetupFailed);

// "<working folder>\\<yy_mm_dd_hh-MMAM>.zip" for the current local time.
std::wstring ReportArchivePath(const std::wstring& workFolder);

// Closes the run's log (it is packed whole; later lines reach only the debugger output), packs
// the report files into the archive and builds the ticket request for the helpdesk. The task
// says which messages the engine posts when the upload ends.
HttpRequestSpec PrepareProblemReport(const TransferTask& task, const ProblemReport& report,
                                     bool prerequisiteSetupFailed, const std::wstring& workFolder);
