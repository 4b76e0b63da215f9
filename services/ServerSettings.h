// The account server: where it is, the hub application's settings file that may point the
// installer at other servers, and the retry policy the server's general settings tune.
#pragma once
#include <atomic>
#include <string>

// The vendor's account server, compiled in.
extern const wchar_t kDefaultAccountOrigin[];
// The one override of the origin: an environment variable holding an absolute http(s) origin
// such as "http://127.0.0.1:40001". Tests and the demo use it to reach the loopback server.
extern const wchar_t kAccountOriginVariable[];

// The account server's origin (scheme and host, no trailing slash): the override when it is a
// usable http(s) origin, else the compiled-in one.
std::wstring AccountServerOrigin();
// The origin followed by `path` ("/api/setting/general" ...).
std::wstring AccountServerUrl(const std::wstring& path);
// Validates and normalises an override value; false (and `origin` untouched) when it is not an
// absolute http or https URL without path, query or spaces.
bool ParseAccountOrigin(const std::wstring& value, std::wstring& origin);

// "Tavo\\Tavo Hub\\TavoHubSettings.json" under the user's roaming application data; empty
// when that folder is unknown.
std::wstring HubSettingsPath();
// The string value of `key` in the hub's settings file, read afresh on every call. False when
// the file is missing, unreadable, not a JSON object, or the value is absent or not a string.
bool HubSetting(const std::string& key, std::wstring& value);
// The same lookup in a given file.
bool ReadHubSettingFrom(const std::wstring& file, const std::string& key, std::wstring& value);

// The automatic-retry limit and the countdown length (seconds) of the retry dialog. One per
// process: the settings thread may still be running while the window that started it is gone.
// Each value is written whole and read whole, so a reader sees the old or the new one.
struct RetryPolicy {
  static constexpr int kDefaultRetryNumbers = 10;
  static constexpr int kDefaultRetryInterval = 30;
  std::atomic<int> downloadRetryNumbers{kDefaultRetryNumbers};
  std::atomic<int> downloadRetryInterval{kDefaultRetryInterval};
  void Reset() {
    downloadRetryNumbers = kDefaultRetryNumbers;
    downloadRetryInterval = kDefaultRetryInterval;
  }
};
RetryPolicy& ServerRetryPolicy();

// Applies a general-settings response: both numbers are taken together when both are present
// and positive. True when they were taken.
bool ApplyGeneralSettings(const std::string& body, RetryPolicy& policy);
// The VL variant of the suite (an install id containing "vl" in any letter case) asks the
// account server nothing at start-up: neither its settings nor for an installer update.
bool IsVlInstallId(const std::wstring& installId);
// Whether a run asks the server for its general settings: not for a local test run (a local
// manifest was found) and not for the VL variant (an install id containing "vl", any case).
bool WantsGeneralSettings(bool localManifestFound, const std::wstring& installId);
// Starts the request on a detached worker thread; its answer updates ServerRetryPolicy().
// False when the thread could not be started.
bool StartGeneralSettingsRequest();
// The request itself, run on the calling thread (the worker's body).
void RequestGeneralSettings(RetryPolicy& policy);
