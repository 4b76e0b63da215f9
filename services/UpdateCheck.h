// The account server's update check: where it is asked, and which installer update its answer
// offers to this installer.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

// An installer update offered by the server.
struct UpdateOffer {
  std::wstring url;      // download address of the zip archive holding the new installer
  std::wstring version;  // file version of the installer inside it
  // The entry named the archive's SHA-256. When it did, the downloaded archive must match
  // `sha256` (lower-cased as sent; a value that is not 64 hexadecimal digits matches nothing).
  bool hasSha256 = false;
  std::wstring sha256;
};

enum class UpdateCheckResult { NoUpdate, Update, Failed };

// The check's URL: the hub's "versionServer" setting when present, else the account server's
// "/api/update/check".
std::wstring UpdateCheckUrl();

// Decides what a response body offers an installer of `runningVersion`: Failed for a non-zero
// "code", Update (with `offer` filled) for the first applicable installer entry, NoUpdate
// otherwise. Logs each decision.
UpdateCheckResult EvaluateUpdateResponse(const std::string& body, const std::wstring& runningVersion,
                                         UpdateOffer& offer);

// The whole check on the calling thread: the request, then the evaluation. `progress` is told
// 0 before the request and 50 after it. `status` is the last HTTP status of the web API client,
// meaningful when the result is Failed.
UpdateCheckResult CheckForUpdate(const std::function<void(int)>& progress, UpdateOffer& offer, DWORD& status);
