// The main window's message protocol: every worker, transfer and step handler reports by
// posting one of these to the main window. The values are fixed; never renumber them.
#pragma once
#include <windows.h>

constexpr UINT WM_STEPS_BUILD = 0x9001;
constexpr UINT WM_STEP_DOWNLOAD = 0x9003;
constexpr UINT WM_STEP_FINISH = 0x9004;
constexpr UINT WM_DOWNLOAD_DONE = 0x9007;
constexpr UINT WM_DOWNLOAD_FAILED = 0x9008;  // wParam: HTTP status or 0
constexpr UINT WM_SETUP_DONE = 0x9009;       // wParam 0, 2 or 3 (below), lParam: the worker's exit code
constexpr UINT WM_STEP_INSTALL = 0x900A;
// WM_SETUP_DONE's wParam when the installed copy was found current and nothing was changed.
constexpr WPARAM kSetupDoneFoundCurrent = 3;
constexpr UINT WM_STEP_FETCH_MANIFEST = 0x900C;
constexpr UINT WM_MANIFEST_ERROR = 0x900D;   // wParam: HTTP status, 0 when none
constexpr UINT WM_STEP_SEND_REPORT = 0x900E;
constexpr UINT WM_REPORT_SENT = 0x900F;
constexpr UINT WM_REPORT_FAILED = 0x9010;
constexpr UINT WM_STEP_SHOW_ERROR = 0x9011;
constexpr UINT WM_STEP_UNINSTALL = 0x9015;
constexpr UINT WM_STEP_RESTART_INSTALLER = 0x9016;
constexpr UINT WM_SETTINGS_READY = 0x9018;
constexpr UINT WM_SELFUPDATE_START = 0x9019;            // wParam, lParam: the offer's URL and version
constexpr UINT WM_SELFUPDATE_DOWNLOADED = 0x901A;
constexpr UINT WM_SELFUPDATE_DOWNLOAD_FAILED = 0x901B;  // wParam: HTTP status or 0
constexpr UINT WM_SELFUPDATE_PROGRESS = 0x901C;         // wParam: 0-100
constexpr UINT WM_SELFUPDATE_CHECK_FAILED = 0x901D;     // wParam: the web API client's last HTTP status
constexpr UINT WM_SELFUPDATE_CHECK_DONE = 0x901E;
// The download started ahead of its step (while the step before it installs) ended; wParam and
// lParam as with WM_DOWNLOAD_FAILED.
constexpr UINT WM_AHEAD_DOWNLOAD_DONE = 0x901F;
constexpr UINT WM_AHEAD_DOWNLOAD_FAILED = 0x9020;

// Main-window timers.
constexpr UINT_PTR kTransferTimerId = 3;
constexpr UINT_PTR kProgressAnimationTimerId = 4;
// Daemon mode: the driver looks every few seconds whether the hub's window still exists.
constexpr UINT_PTR kHubWatchTimerId = 9;
// A run without a window waits between two tries of a transfer; the step runs again when it fires.
constexpr UINT_PTR kRetryWaitTimerId = 10;
