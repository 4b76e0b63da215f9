/*
 * Keeps the per-launch-id registry lists, where value names are executable paths and value data
 * are install stamps. ApplicationPathByLaunchId picks the newest existing path, and
 * TidyLaunchRegistry prunes entries at the start of a run. ReadStampNumbers turns a stamp into six
 * numbers, and MakeTime turns them into calendar time. LaunchStampIsNewer falls back to text order
 * when a stamp does not parse.
 */
#include "system/LaunchRegistry.h"

#include <windows.h>

#include <cstdio>

#include "common/InstallLog.h"
#include "common/Registry.h"
#include "system/FileHelpers.h"

namespace {

// Negative fields are refused outright. mktime normalizes the rest, so an out-of-range field rolls
// over instead of failing: month 13 of 2023 becomes January 2024.
bool MakeTime(int year, int month, int day, int hour, int minute, int second, std::time_t& out) {
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return false;
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets mktime decide whether daylight saving time applies on that local date.
  t.tm_isdst = -1;
  std::time_t value = std::mktime(&t);
  if (value == static_cast<std::time_t>(-1)) return false;
  out = value;
  return true;
}

// Files (not folders) directly in `folder`.
int CountFiles(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  // The pattern is `folder` with * appended directly, so `folder` must end in a separator;
  // otherwise the search matches names that begin with the folder's own leaf.
  UniqueFindHandle find(::FindFirstFileW((folder + L"*").c_str(), &data));
  // A folder that cannot be listed counts as holding no files.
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
  // With one value or none, nothing is removed, not even an entry whose file is missing.
  if (values.size() <= 1) return;
  for (const auto& value : values) {
    const std::wstring& path = value.first;
    // A value stays only when its file exists and that file's folder holds at least 5 files. A
    // path whose folder holds 3 files is deleted. Deletions walk `values`, the list read before
    // the loop.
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
    // A result below zero is taken as the file being newer than kLastVersionWithoutTask, and such
    // files are left alone.
    if (version.empty() || VersionCompare(kLastVersionWithoutTask, version) < 0) continue;
    std::wstring command = L"\"" + path + L"\" -createtask";
    LogInfo(L"create tavo info task, run : %s", command.c_str());
    // Without a runner the command is only logged.
    if (runCommand) runCommand(command);
  }
}

bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// Reads "<n><sep><n><sep><n> <n>:<n>:<n>" from the start of `text` into `out`: blanks may lead
// each number, a number may carry a sign, text after the sixth is ignored.
bool ReadStampNumbers(const std::wstring& text, wchar_t dateSeparator, int (&out)[6]) {
  // separators[i] is what must come before number i. e.g. "2024-05-06 07:08:09" reads as 2024, 5,
  // 6, 7, 8, 9.
  const wchar_t separators[6] = {0, dateSeparator, dateSeparator, L' ', L':', L':'};
  size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    // A blank separator is optional: a run of blanks of any length, including none, is accepted.
    if (separators[i] == L' ') {
      while (pos < text.size() && IsBlank(text[pos])) ++pos;
    } else if (separators[i] != 0) {
      if (pos >= text.size() || text[pos] != separators[i]) return false;
      ++pos;
    }
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == L'-' || text[pos] == L'+')) negative = text[pos++] == L'-';
    if (pos >= text.size() || text[pos] < L'0' || text[pos] > L'9') return false;
    long long value = 0;
    for (; pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9'; ++pos) {
      // Accumulation stops once past the int range, but the digits are still consumed, so the
      // check below rejects the whole number instead of keeping a truncated one.
      if (value <= 0x7fffffff) value = value * 10 + (text[pos] - L'0');
    }
    if (value > 0x7fffffff) return false;
    out[i] = static_cast<int>(negative ? -value : value);
  }
  return true;
}

}  // namespace

std::wstring LaunchRegistryKey(int launchId) {
  return L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\tavopack\\" + std::to_wstring(launchId);
}

bool ParseLaunchTimeStamp(const std::wstring& text, std::time_t& out) {
  int v[6] = {};
  if (ReadStampNumbers(text, L'-', v)) return MakeTime(v[0], v[1], v[2], v[3], v[4], v[5], out);
  // "05/06/2024 07:08:09" fails the first try at its '/' and is read here as month/day/year,
  // giving 6 May 2024.
  if (ReadStampNumbers(text, L'/', v)) return MakeTime(v[2], v[0], v[1], v[3], v[4], v[5], out);
  return false;
}

bool LaunchStampIsNewer(const std::wstring& candidate, const std::wstring& best) {
  std::time_t tc = 0, tb = 0;
  if (ParseLaunchTimeStamp(candidate, tc) && ParseLaunchTimeStamp(best, tb)) return tc > tb;
  // When either stamp does not parse, text order decides, and an equal text also wins: "b"
  // replaces "a", and "a" replaces "a".
  return !(candidate < best);
}

std::wstring ApplicationPathByLaunchId(int launchId) {
  std::wstring bestPath, bestStamp;
  for (const auto& [path, stamp] : ReadRegStringValues(HKEY_LOCAL_MACHINE, LaunchRegistryKey(launchId))) {
    if (!FileExists(path)) continue;
    // The first existing path is taken as it comes. A later one replaces it only when
    // LaunchStampIsNewer says so, so two stamps that parse to the same time keep the earlier path.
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
