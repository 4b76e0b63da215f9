// The installer's process exit codes. Read by the hub, by scripted deployments and by support:
// never reuse or renumber a value.
#pragma once

constexpr int kExitOk = 0;               // normal end, and every early end at start-up
constexpr int kExitFailed = -1;          // the run ended without a successful installation
constexpr int kExitRebootRequired = 3010;
constexpr int kExitLowDiskSpace = 6016;  // silent install with less than 3 GiB free
