// The run's outcome record for the account server: which installer and edition ran and how
// the run ended, encrypted and posted once to "/api/stat" at the end of an interactive run.
#pragma once
#include <string>

#include "net/WebAPIHelper.h"

class UsageStats {
 public:
  // Arms the statistics for a run: an installation (installMode) or the uninstallation of
  // `uninstallTarget`, for `installId`.
  void InitUsageStats(bool installMode, const std::wstring& uninstallTarget, const std::wstring& installId);
  // Sends the record once. True when a request was made; false when not enabled, suppressed,
  // or the record could not be encrypted. Blocks the calling thread for at most the time
  // limits of StatsTimeouts().
  bool SendUsageStats();

  bool enabled = false;
  bool cancelled = false;
  bool succeeded = false;
  bool suppressed = false;
  bool installMode = false;
  bool manifestOnline = false;
  bool downloadOk = true;
  std::wstring uninstallTarget;
  std::wstring installId = L"zbtq2";
  bool offerShown = false;
  bool offerAccepted = false;
};

// A silent, hub-driven or VL run ("vl" anywhere in the install id, any case) reports nothing.
bool UsageStatsSuppressed(bool silent, bool daemon, const std::wstring& installId);

// "tavo.installer.<id>[stub].<product>_3_0_3_17", or "tavo.installer.uninstall.<target>".
std::string UsageEventName(const UsageStats& stats);
// "cancel", "downloadfailed", "success" or "failed".
std::string UsageOutcome(const UsageStats& stats);
// The JSON event record (UTF-8, no blanks).
std::string UsageEventRecord(const UsageStats& stats);
// {"stat":"<Base64 of the encrypted record>"}; false when encryption failed.
bool UsageRequestBody(const std::string& record, std::string& body);
// Where the record goes: the hub's "accountServer" setting when it is a usable origin, else the
// account server; followed by "/api/stat".
std::wstring UsageStatsUrl();
// The time limits of the statistics request. The send runs on the window's thread at the end of
// the run, so a stalled server holds the exit for at most the sum of these (two WinHTTP
// attempts and two libcurl attempts: about 12 seconds).
WebAPIHelper::Timeouts StatsTimeouts();
