// The launch registry: per launch id, the installed executables of an application (value
// names) with their install time stamps (value data), under
// HKLM\Software\Microsoft\Windows\CurrentVersion\Installer\tavopack\<id>.
#pragma once
#include <ctime>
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

// Parses "%d-%d-%d %d:%d:%d" (y-m-d) or "%d/%d/%d %d:%d:%d" (m/d/y) into calendar time.
bool ParseLaunchTimeStamp(const std::wstring& text, std::time_t& out);
// True when a candidate with stamp `candidate` replaces the best one with stamp `best`.
bool LaunchStampIsNewer(const std::wstring& candidate, const std::wstring& best);
