// What a finished install worker's result means for the run: the WM_SETUP_DONE decisions,
// kept free of the window so that every exit-code rule can be tested directly.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "manifest/InstallStep.h"

struct SetupOutcome {
  bool succeeded = false;         // code 0: listed as a success
  std::wstring resultText;        // "install <name> success\r\n" / "... failed, error code:N\r\n"
  enum class RunFlag { Keep, Set, Clear } runSuccess = RunFlag::Keep;
  bool restartRequired = false;
  int hubEvent = 0;               // 0: none
  int hubInstallError = 0;
  bool failureHandling = false;   // offer retry or give up
  bool prerequisiteSetupFailed = false;
  bool deleteDownloadedFile = false;
};

// Decides the outcome of `step`'s worker result (wParam: 0, or 2 when an archive's script
// failed; code: the exit code). Writes the handler's log lines.
SetupOutcome DecideSetupOutcome(const InstallStep& step, WPARAM kind, int code, bool daemon);

// Whether `code` from `data`'s setup means "installed, restart needed": a code the step's
// exit-code map gives meaning 1 (prerequisites: 3010 and 1641), and for product setups
// (InstallType 2, programs and MSI packages) Windows Installer's 3010 and 1641.
bool IsRestartCode(const InstallData& data, int code);

// The code a setup that ran more than once (install, then repair) reports: the last run's,
// except that a restart asked for by an earlier run is not lost when the last run succeeded.
int CombinedSetupExitCode(const InstallData& data, const std::vector<int>& runCodes);

// The message of the install-failure prompt: string 328 for a VC runtime that needs
// KB2919355 (code 0x80240017), 150 for another installation in progress (1618), else 221.
int InstallFailureStringId(int code);

// A VC runtime failure on Windows 8.1 without KB2919355 is reported as 0x80240017.
// `windowsVersion` is WindowsVersionText()'s answer ("8.1" for Windows 6.3).
int AdjustedFailureCode(const InstallStep& step, int code, const std::wstring& windowsVersion,
                        bool (*hotfixInstalled)(const std::wstring&));

constexpr int kNeedsKb2919355 = static_cast<int>(0x80240017);
