// The launch registry: per launch id, the installed executables of an application (value
// names) with their install time stamps (value data), under
// HKLM\Software\Microsoft\Windows\CurrentVersion\Installer\tavopack\<id>.
#pragma once
#include <ctime>
#include <functional>
#include <string>

// Launch ids the installer itself refers to.
constexpr int kHubLaunchId = 213;
constexpr int kHubVlLaunchId = 389;
constexpr int kBenchmarkLaunchId = 273;

std::wstring LaunchRegistryKey(int launchId);

// The newest installed executable of the application, or empty when none exists.
std::wstring ApplicationPathByLaunchId(int launchId);
// The first registered path (in enumeration order) that exists as a file or folder.
std::wstring FirstPathByLaunchId(int launchId);

// Runs a command line through the command processor, waits for it and returns its exit code.
using WaitingCommandRunner = std::function<int(const std::wstring& commandLine)>;

// Upkeep of two products' entries at the start of a run. Launch id 61: when it holds more than
// one value, values whose file is missing or whose folder holds fewer than 5 files go. Launch
// id 157: values whose file is missing go; a file of version 24.5.1.8 or lower is run with
// "-createtask" through `runCommand` (the configuration handlers' command runner).
void TidyLaunchRegistry(const WaitingCommandRunner& runCommand);

// Parses "%d-%d-%d %d:%d:%d" (y-m-d) or "%d/%d/%d %d:%d:%d" (m/d/y) into calendar time.
bool ParseLaunchTimeStamp(const std::wstring& text, std::time_t& out);
// True when a candidate with stamp `candidate` replaces the best one with stamp `best`.
bool LaunchStampIsNewer(const std::wstring& candidate, const std::wstring& best);
