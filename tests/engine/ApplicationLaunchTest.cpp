// Which installed application the completion page starts: launch ids resolved by their time
// stamps and by what exists, and the search by file name below the shared component's folder.
// No shell window exists under Wine, so every launch ends in the elevated fallback, which the
// recorder (a copy of fake-setup.exe) notes in "<path>.log".
#include <gtest/gtest.h>

#include <windows.h>

#include <random>

#include "common/Registry.h"
#include "engine/ApplicationLaunch.h"
#include "engine/UninstallRegistration.h"
#include "support/TestSupport.h"
#include "system/LaunchRegistry.h"

using testing_support::BuildPath;
using testing_support::CreateFolders;
using testing_support::FileExistsW;
using testing_support::LogCapture;
using testing_support::ScratchDir;

namespace {

int UniqueLaunchId() {
  std::random_device rd;
  return 100000 + static_cast<int>(rd() % 1000000);
}

class LaunchIdKey {
 public:
  LaunchIdKey() : id_(UniqueLaunchId()) {}
  ~LaunchIdKey() { ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, LaunchRegistryKey(id_).c_str()); }
  int id() const { return id_; }
  void set(const std::wstring& path, const std::wstring& stamp) {
    UniqueRegKey key = CreateRegKey(HKEY_LOCAL_MACHINE, LaunchRegistryKey(id_));
    ASSERT_TRUE(key && WriteRegString(key.get(), path, stamp));
  }
  void clear() { ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, LaunchRegistryKey(id_).c_str()); }

 private:
  int id_;
};

std::wstring Recorder(const std::wstring& path) {
  ::CopyFileW(BuildPath(L"tests\\e2e\\fake-setup.exe").c_str(), path.c_str(), FALSE);
  return path;
}

bool WasStarted(const std::wstring& recorder) {
  for (int i = 0; i < 50; ++i) {
    if (FileExistsW(recorder + L".log")) return true;
    ::Sleep(100);
  }
  return false;
}

}  // namespace

TEST(ApplicationLaunch, LaunchIdsResolveToTheNewestExistingCopy) {
  ScratchDir dir;
  const std::wstring a = dir / L"a.exe", b = dir / L"b.exe", gone = dir / L"gone.exe";
  testing_support::WriteFileBytes(a, "a");
  testing_support::WriteFileBytes(b, "b");
  ASSERT_TRUE(CreateFolders(dir / L"folder.exe"));
  ASSERT_TRUE(CreateFolders(dir / L"0folder.exe"));
  struct Case {
    std::vector<std::pair<std::wstring, std::wstring>> values;  // written in this order
    std::wstring expected;
  } cases[] = {
      {{{a, L"2023-5-1 10:00:00"}, {b, L"2023-5-2 09:00:00"}}, b},
      {{{a, L"2023-5-2 09:00:00"}, {b, L"2023-5-1 10:00:00"}}, a},
      {{{a, L"5/2/2023 9:00:00"}, {b, L"2023-5-1 10:00:00"}}, a},  // both forms compare as times
      {{{a, L"2023-5-1 10:00:00"}, {b, L"2023-5-1 10:00:00"}}, a},  // equal: the first stays
      {{{a, L"2023-5-1 10:00:00"}, {gone, L"2030-1-1 00:00:00"}}, a},
      {{{dir / L"folder.exe", L"2030-1-1 0:0:0"}, {a, L""}}, a},  // a folder is no application
      {{{a, L"garbage"}, {b, L"zzz"}}, b},  // not times: compared as texts
      {{{b, L"zzz"}, {a, L"garbage"}}, b},
      {{{gone, L"2023-5-1 10:00:00"}}, L""},
  };
  for (const Case& c : cases) {
    LaunchIdKey key;
    for (const auto& [path, stamp] : c.values) key.set(path, stamp);
    EXPECT_EQ(ApplicationPathByLaunchId(key.id()), c.expected) << c.values[0].second;
  }
  // The first existing entry, file or folder, for the completion page's bottom link.
  LaunchIdKey key;
  key.set(dir / L"00gone.exe", L"");
  key.set(dir / L"0folder.exe", L"");
  key.set(a, L"");
  EXPECT_EQ(FirstPathByLaunchId(key.id()), dir / L"0folder.exe");
  EXPECT_EQ(FirstPathByLaunchId(UniqueLaunchId()), L"");

  // Values another program left: data that is no text, and a huge stamp.
  LaunchIdKey hostile;
  {
    UniqueRegKey raw = CreateRegKey(HKEY_LOCAL_MACHINE, LaunchRegistryKey(hostile.id()));
    DWORD number = 7;
    ASSERT_EQ(::RegSetValueExW(raw.get(), a.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), 4), 0);
    ASSERT_TRUE(WriteRegString(raw.get(), b, std::wstring(500000, L'9')));
  }
  EXPECT_EQ(ApplicationPathByLaunchId(hostile.id()), b);
}

TEST(ApplicationLaunch, TheInstalledApplicationIsFoundByIdOrByNameBelowTheCommonFolder) {
  ScratchDir dir;
  LaunchIdKey key;
  const std::wstring byId = Recorder(dir / L"ById.exe");
  key.set(byId, L"2023-5-1 10:00:00");
  LogCapture log;
  LaunchInstalledApplication(key.id(), L"Hub.exe", dir.path());
  EXPECT_TRUE(WasStarted(byId));
  EXPECT_TRUE(log.Contains(L"Debug Get application path by launchid : " + byId));

  // Nothing under the id: the launch file four folders below the common folder is found, one
  // seven below is not.
  key.clear();
  const std::wstring common = dir / L"Common";
  const std::wstring nearFolder = common + L"\\1\\2\\3\\4";
  const std::wstring farFolder = common + L"\\1\\2\\3\\4\\5\\6\\7";
  ASSERT_TRUE(CreateFolders(farFolder));
  const std::wstring farHub = Recorder(farFolder + L"\\TavoHub.exe");
  const std::wstring nearHub = Recorder(nearFolder + L"\\TavoHub.exe");
  {
    UniqueRegKey entry = CreateRegKey(HKEY_LOCAL_MACHINE, UninstallEntryKey(L"Tavo Common"));
    ASSERT_TRUE(entry && WriteRegString(entry.get(), L"InstallLocation", common));
  }
  LaunchInstalledApplication(key.id(), L"tavohub.exe", dir / L"custom");
  EXPECT_TRUE(WasStarted(nearHub));
  EXPECT_FALSE(FileExistsW(farHub + L".log"));
  EXPECT_TRUE(log.Contains(L"Debug Installed path: " + common + L", customInstallFolder: " + dir / L"custom"));
  EXPECT_TRUE(log.Contains(L"Debug Launch application path is : " + nearHub));

  // Without the common folder the install folder is searched.
  ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, UninstallEntryKey(L"Tavo Common").c_str());
  ASSERT_TRUE(CreateFolders(dir / L"custom\\bin"));
  const std::wstring custom = Recorder(dir / L"custom\\bin\\TavoHub.exe");
  LaunchInstalledApplication(-1, L"TavoHub.exe", dir / L"custom");
  EXPECT_TRUE(WasStarted(custom));
}
