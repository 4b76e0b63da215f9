// Shared pieces of the install-driver tests: a fake setup copied into a scratch folder, the
// action text that installs it, and the test hub.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace driver_test {

// Copies fake-setup.exe into `folder` under `name`; returns its path.
std::wstring PlaceFakeSetup(const std::wstring& folder, const std::wstring& name);
// The command lines the fake setup at `setupPath` was started with.
std::vector<std::wstring> FakeSetupRuns(const std::wstring& setupPath);

// An install-one item (JSON object text) for a local setup file.
std::wstring SetupItem(const std::wstring& id, const std::wstring& setupPath, const std::wstring& displayName,
                       const std::wstring& parameter, const std::wstring& extraMembers = L"");

struct HubEvent {
  std::string code;  // "1", "8", ... or "exit", "error"
  std::string text;
};

// Runs the test hub with `script` (lines) against the real installer and returns what it
// recorded. `tempDir` becomes the installer's %TEMP%.
std::vector<HubEvent> RunHub(const std::wstring& tempDir, const std::vector<std::string>& script,
                             unsigned timeoutMs = 60000);

std::string Utf8(const std::wstring& text);
// An MD5 computed independently of the installer (CryptoAPI), lower-case hexadecimal.
std::string Md5Of(const std::string& bytes);
std::string JsonEscape(const std::wstring& text);

// Processes whose executable lies below `folder` (the installers a run started from there).
std::vector<DWORD> ProcessesBelow(const std::wstring& folder);
// Ends every process started from below `folder`: its windows are closed, and what still runs
// after that is terminated. No test leaves an installer behind.
void EndProcessesBelow(const std::wstring& folder);

// The suite's machine-wide settings ("Software\\Tavo\\Tavo 10\\Shared" in HKLM): a run records
// some of them for the whole machine, so a test that depends on one sets it first.
void SetSharedValue(const wchar_t* name, DWORD value);
bool SharedValue(const wchar_t* name, DWORD& value);

}  // namespace driver_test
