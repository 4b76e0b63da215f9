// The upkeep of launch ids 61 and 157 at the start of a run, on the real registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "common/Registry.h"
#include "support/TestSupport.h"
#include "system/LaunchRegistry.h"

using testing_support::BuildPath;
using testing_support::CreateFolders;
using testing_support::LogCapture;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

namespace {

// Holds the registry key of one fixed launch id under HKEY_LOCAL_MACHINE and deletes it when built
// and when destroyed, so each test starts without leftover values and leaves none behind.
class FixedLaunchId {
 public:
  explicit FixedLaunchId(int id) : path_(LaunchRegistryKey(id)) { ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path_.c_str()); }
  ~FixedLaunchId() { ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path_.c_str()); }
  // Adds a value named by `name` with a fixed stamp, creating the key if needed; a failed
  // assertion here ends only this call, not the test.
  void set(const std::wstring& name) {
    UniqueRegKey key = CreateRegKey(HKEY_LOCAL_MACHINE, path_);
    ASSERT_TRUE(key && WriteRegString(key.get(), name, L"2024-6-1 12:00:00"));
  }
  // Returns the value names only, in the order the registry yields them, so callers with more than
  // one survivor sort before comparing.
  std::vector<std::wstring> names() const {
    std::vector<std::wstring> out;
    for (const auto& value : ReadRegStringValues(HKEY_LOCAL_MACHINE, path_)) out.push_back(value.first);
    return out;
  }

 private:
  std::wstring path_;
};

// A folder holding `count` files, the first of them returned.
std::wstring FolderWithFiles(const std::wstring& folder, int count) {
  CreateFolders(folder + L"\\sub");  // folders do not count
  // Count 5 writes f0.exe to f4.exe, so the returned f0.exe lies in a folder of five files.
  for (int i = 0; i < count; ++i) WriteFileBytes(folder + L"\\f" + std::to_wstring(i) + L".exe", "x");
  return folder + L"\\f0.exe";
}

}  // namespace

TEST(LaunchRegistryTidy, LaunchId61KeepsCopiesInFullFoldersAndAnOnlyEntry) {
  ScratchDir dir;
  FixedLaunchId id61(61);
  const std::wstring missing = dir / L"gone\\tool.exe";
  id61.set(missing);
  TidyLaunchRegistry(nullptr);
  EXPECT_EQ(id61.names(), std::vector<std::wstring>{missing});  // the only value stays

  const std::wstring full = FolderWithFiles(dir / L"full", 5);
  const std::wstring sparse = FolderWithFiles(dir / L"sparse", 4);
  id61.set(full);
  id61.set(sparse);
  // The key now holds three values (missing, full, sparse); only full, in the five-file folder, is
  // expected to stay, so once other values exist both the missing path and the four-file folder
  // are dropped.
  TidyLaunchRegistry(nullptr);
  EXPECT_EQ(id61.names(), std::vector<std::wstring>{full});
}

TEST(LaunchRegistryTidy, LaunchId157OldVersionsCreateTheirTaskAndMissingOnesGo) {
  ScratchDir dir;
  FixedLaunchId id157(157);
  const std::wstring old = dir / L"old.exe", current = dir / L"current.exe", plain = dir / L"plain.exe";
  ASSERT_TRUE(::CopyFileW(BuildPath(L"tests\\engine\\version_24_5_1_8.dll").c_str(), old.c_str(), FALSE));
  ASSERT_TRUE(::CopyFileW(BuildPath(L"tests\\engine\\version_24_5_1_9.dll").c_str(), current.c_str(), FALSE));
  ASSERT_TRUE(WriteFileBytes(plain, "no version resource"));
  // Four values: two files with version resources, one without, and one path that does not exist.
  for (const std::wstring& name : {old, current, plain, dir / L"missing.exe"}) id157.set(name);

  std::vector<std::wstring> ran;
  LogCapture log;
  // The runner only records each command and reports 0, so no task is created; exactly one
  // command, for the older version, is expected.
  TidyLaunchRegistry([&ran](const std::wstring& command) {
    ran.push_back(command);
    return 0;
  });
  const std::wstring command = L"\"" + old + L"\" -createtask";
  EXPECT_EQ(ran, std::vector<std::wstring>{command});
  EXPECT_TRUE(log.Contains(L"Info create tavo info task, run : " + command));
  auto left = id157.names();
  std::sort(left.begin(), left.end());
  // Only the missing path is expected to go; the file without a version resource stays.
  std::vector<std::wstring> expected{current, old, plain};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

// The stamps of launch entries: both date orders, and what must not pass for a time.
TEST(LaunchRegistryTidy, LaunchStampsParseInBothDateOrders) {
  // Builds the expected local time with mktime, letting it decide daylight saving through tm_isdst
  // = -1.
  auto at = [](int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return std::mktime(&t);
  };
  const struct {
    const wchar_t* text;
    bool ok;
    std::time_t expected;
  } cases[] = {
      {L"2024-6-1 12:00:00", true, at(2024, 6, 1, 12, 0, 0)},
      {L"2024-06-01 07:08:09 extra", true, at(2024, 6, 1, 7, 8, 9)},
      {L"6/1/2024 12:00:05", true, at(2024, 6, 1, 12, 0, 5)},
      {L" 2024-6-1\t23:59:59", true, at(2024, 6, 1, 23, 59, 59)},
      {L"2024-6-112:00:00", false, 0},
      {L"2024-6-1 12:00", false, 0},
      {L"2024/6-1 12:00:00", false, 0},
      {L"2024-6-1 -1:00:00", false, 0},
      {L"99999999999-6-1 12:00:00", false, 0},
      {L"", false, 0},
  };
  for (const auto& c : cases) {
    std::time_t out = 0;
    EXPECT_EQ(ParseLaunchTimeStamp(c.text, out), c.ok) << c.text;
    // The output is checked only for accepted text.
    if (c.ok) EXPECT_EQ(out, c.expected) << c.text;
  }
  // The comparison works across both date orders: June 2 at midnight is newer than June 1 at
  // 23:00.
  EXPECT_TRUE(LaunchStampIsNewer(L"2024-6-2 00:00:00", L"6/1/2024 23:00:00"));
  EXPECT_FALSE(LaunchStampIsNewer(L"2024-6-1 00:00:00", L"2024-6-1 00:00:01"));
}
