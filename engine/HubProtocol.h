// Daemon mode's conversation with the hub application: the hub sends commands as WM_COPYDATA
// (dwData = command, data = UTF-8 text), the installer answers every step with an event
// (WM_COPYDATA to the hub window, dwData = event code, data = a small UTF-8 JSON object).
#pragma once
#include <windows.h>

#include <optional>
#include <string>

enum HubEvent : int {
  kHubEventStarted = 1,
  kHubEventApplicationStarted = 2,
  kHubEventNoSteps = 3,
  kHubEventDownloadStart = 4,
  kHubEventDownloadProgress = 5,
  kHubEventDownloadDone = 6,
  kHubEventDownloadAbandoned = 7,
  kHubEventInstallStart = 8,
  kHubEventInstalled = 10,
  kHubEventInstallFailed = 11,
  kHubEventUninstallStart = 12,
  kHubEventUninstalled = 14,
  kHubEventUninstallFailed = 15,
};

enum HubCommand : ULONG_PTR {
  kHubCommandConfigure = 1,
  kHubCommandFinish = 2,
  kHubCommandInstallOne = 3,
  kHubCommandUninstall = 4,
};

// The event's JSON text: {"id":..., "progress":... (event 5 only), "installError":... (non-zero
// only)}; empty when the id is empty.
std::string HubEventText(int event, const std::wstring& id, int progress, int installError);

// Sends the event when `hub` is still a window. `self` is the sender (wParam).
void NotifyHub(HWND hub, HWND self, int event, const std::wstring& id, int progress = 0, int installError = 0);

// Commands larger than this are refused: no hub command comes near it.
constexpr DWORD kMaxHubCommandBytes = 1024 * 1024;

// The command's text as wide text. False (with `error` describing why) when the block is
// missing, too large or not UTF-8.
bool DecodeHubCommandText(const COPYDATASTRUCT* data, std::wstring& text, std::wstring& error);

// The configuration command (1): each member the hub's JSON object carried as a string.
struct HubConfiguration {
  std::optional<std::wstring> installFolder;  // never empty
  std::optional<std::wstring> launchFile;
  std::optional<std::wstring> launchId;
};
// False when the text is not a JSON object.
bool DecodeHubConfiguration(const std::wstring& text, HubConfiguration& config);
