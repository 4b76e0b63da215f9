#include "system/LaunchRegistry.h"

#include <windows.h>

#include <cstdio>

#include "common/InstallLog.h"
#include "common/Registry.h"
#include "system/FileHelpers.h"

namespace {

bool MakeTime(int year, int month, int day, int hour, int minute, int second, std::time_t& out) {
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return false;
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  std::time_t value = std::mktime(&t);
  if (value == static_cast<std::time_t>(-1)) return false;
  out = value;
  return true;
}

// Files (not folders) directly in `folder`.
int CountFiles(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(::FindFirstFileW((folder + L"*").c_str(), &data));
  if (!find) return 0;
  int count = 0;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++count;
  } while (::FindNextFileW(find.get(), &data));
  return count;
}

constexpr int kToolLaunchId = 61;
constexpr int kInfoServiceLaunchId = 157;
const wchar_t kLastVersionWithoutTask[] = L"24.5.1.8";

void TidyToolEntries() {
  const std::wstring key = LaunchRegistryKey(kToolLaunchId);
  auto values = ReadRegStringValues(HKEY_LOCAL_MACHINE, key);
  if (values.size() <= 1) return;
  for (const auto& value : values) {
    const std::wstring& path = value.first;
    if (FileExists(path) && CountFiles(SplitParentLeaf(path).first) >= 5) continue;
    DeleteRegValue(HKEY_LOCAL_MACHINE, key, path);
  }
}

void TidyInfoServiceEntries(const WaitingCommandRunner& runCommand) {
  const std::wstring key = LaunchRegistryKey(kInfoServiceLaunchId);
  for (const auto& value : ReadRegStringValues(HKEY_LOCAL_MACHINE, key)) {
    const std::wstring& path = value.first;
    if (!FileExists(path)) {
      DeleteRegValue(HKEY_LOCAL_MACHINE, key, path);
      continue;
    }
    // A file without a version is no build of that product, and the installer runs elevated:
    // it is not started.
    std::wstring version = FileVersionText(path);
    if (version.empty() || VersionCompare(kLastVersionWithoutTask, version) < 0) continue;
    std::wstring command = L"\"" + path + L"\" -createtask";
    LogInfo(L"create tavo info task, run : %s", command.c_str());
    if (runCommand) runCommand(command);
  }
}

}  // namespace

std::wstring LaunchRegistryKey(int launchId) {
  return L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\tavopack\\" + std::to_wstring(launchId);
}

bool ParseLaunchTimeStamp(const std::wstring& text, std::time_t& out) {
  int a = 0, b = 0, c = 0, h = 0, m = 0, s = 0;
  if (swscanf(text.c_str(), L"%d-%d-%d %d:%d:%d", &a, &b, &c, &h, &m, &s) == 6) return MakeTime(a, b, c, h, m, s, out);
  if (swscanf(text.c_str(), L"%d/%d/%d %d:%d:%d", &a, &b, &c, &h, &m, &s) == 6) return MakeTime(c, a, b, h, m, s, out);
  return false;
}

bool LaunchStampIsNewer(const std::wstring& candidate, const std::wstring& best) {
  std::time_t tc = 0, tb = 0;
  if (ParseLaunchTimeStamp(candidate, tc) && ParseLaunchTimeStamp(best, tb)) return tc > tb;
  return !(candidate < best);
}

std::wstring ApplicationPathByLaunchId(int launchId) {
  std::wstring bestPath, bestStamp;
  for (const auto& [path, stamp] : ReadRegStringValues(HKEY_LOCAL_MACHINE, LaunchRegistryKey(launchId))) {
    if (!FileExists(path)) continue;
    if (bestPath.empty() || LaunchStampIsNewer(stamp, bestStamp)) {
      bestPath = path;
      bestStamp = stamp;
    }
  }
  return bestPath;
}

std::wstring FirstPathByLaunchId(int launchId) {
  for (const auto& value : ReadRegStringValues(HKEY_LOCAL_MACHINE, LaunchRegistryKey(launchId)))
    if (FileExists(value.first) || FolderExists(value.first)) return value.first;
  return {};
}

void TidyLaunchRegistry(const WaitingCommandRunner& runCommand) {
  TidyToolEntries();
  TidyInfoServiceEntries(runCommand);
}
