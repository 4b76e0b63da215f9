/*
 * Assembles a problem report. It gathers the log paths, closes the run's log, packs the files into
 * a time-stamped zip in the working folder and builds the ticket request around that archive. The
 * file list is gathered before the log is closed.
 */
#include "telemetry/ProblemReport.h"

#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "telemetry/HelpdeskSettings.h"
#include "telemetry/LogArchive.h"
#include "telemetry/PrerequisiteLogs.h"
#include "telemetry/TicketRequest.h"

std::vector<std::wstring> ReportFiles(bool prerequisiteSetupFailed) {
  std::vector<std::wstring> files;
  if (prerequisiteSetupFailed) files = FindPrerequisiteLogs();
  const std::wstring log = InstallLog::LogFilePath();
  // An empty path means there is no log file to add. The setups' log is added only when it is on
  // disk.
  if (!log.empty()) files.push_back(log);
  const std::wstring setupLog = InstallLog::SetupLogFilePath();
  if (FileExists(setupLog)) files.push_back(setupLog);
  return files;
}

std::wstring ReportArchivePath(const std::wstring& workFolder) {
  // Example: a working folder "C:\w" gives "C:\w\" followed by the log's time text and ".zip".
  return workFolder + L"\\" + InstallLog::LogTimeText() + L".zip";
}

HttpRequestSpec PrepareProblemReport(const TransferTask& task, const ProblemReport& report,
                                     bool prerequisiteSetupFailed, const std::wstring& workFolder) {
  const std::vector<std::wstring> files = ReportFiles(prerequisiteSetupFailed);
  InstallLog::CloseLogFile();
  const std::wstring archive = ReportArchivePath(workFolder);
  // Without an archive the ticket still goes, with no attachment.
  if (!PackFiles(archive, files)) LogError(L"Cannot create the report archive %s", archive.c_str());
  // The archive path is passed even after a failed pack. BuildTicketRequest leaves out an
  // attachment it cannot read.
  return BuildTicketRequest(task, HelpdeskTicketUrl(), report, {archive});
}
