/*
 * Scans one folder for the logs that prerequisite setups leave behind. It makes one full pass per
 * pattern, so results come grouped by pattern. An entry qualifies by its name's suffix, or by its
 * path containing the pattern together with a log-like ending and a creation time within the
 * window. Ticks and Recent compare FILETIME values as counts of 100-ns units.
 */
#include "telemetry/PrerequisiteLogs.h"

#include <memory>

#include "common/PathUtil.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"

namespace {

constexpr ULONGLONG kTicksPerSecond = 10000000ULL;
// 90000 seconds × 10^7 ticks per second gives a window of 9×10^11 ticks.
constexpr ULONGLONG kRecentSeconds = 90000;  // 25 hours

ULONGLONG Ticks(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Example: a file created 24 hours ago is 86400 s old, which is under 90000, so it is recent. One
// created 26 hours ago is not.
bool Recent(const FILETIME& created, const FILETIME& now) {
  const ULONGLONG createdTicks = Ticks(created), nowTicks = Ticks(now);
  // A creation time after now (a clock set back) counts as recent.
  return createdTicks >= nowTicks || nowTicks - createdTicks < kRecentSeconds * kTicksPerSecond;
}

struct FindCloser {
  void operator()(HANDLE find) const { ::FindClose(find); }
};

}  // namespace

std::vector<std::wstring> FindPrerequisiteLogs(const std::wstring& folder, const FILETIME& now) {
  std::vector<std::wstring> found;
  // Each pattern enumerates the folder afresh from FindFirstFileW.
  for (const wchar_t* pattern : {L"vcredist", L".net"}) {
    WIN32_FIND_DATAW data;
    HANDLE raw = ::FindFirstFileW(PathJoin(folder, L"*").c_str(), &data);
    if (raw == INVALID_HANDLE_VALUE) continue;
    std::unique_ptr<void, FindCloser> find(raw);
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = PathJoin(folder, name);
      const bool namedSo = EndsWithNoCase(name, pattern);
      // The pattern is lower case, so lower-casing the path makes the "contains" test ignore case.
      const bool recentLog = ToLowerWide(path).find(pattern) != std::wstring::npos &&
                             (EndsWithNoCase(path, L"log") || EndsWithNoCase(path, L"txt") ||
                              EndsWithNoCase(path, L"html")) &&
                             Recent(data.ftCreationTime, now);
      if (namedSo || recentLog) found.push_back(path);
    } while (::FindNextFileW(find.get(), &data));
  }
  return found;
}

std::vector<std::wstring> FindPrerequisiteLogs() {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(ARRAYSIZE(temp), temp);
  // A result of 0 is a failure, and a result at or above the buffer size means the path did not
  // fit. Both give no logs.
  if (n == 0 || n >= ARRAYSIZE(temp)) return {};
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return FindPrerequisiteLogs(temp, now);
}
