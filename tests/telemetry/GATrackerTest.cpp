/*
 * Checks the analytics hit strings the tracker builds, and how the usage-consent choice is read
 * from and written to the machine registry. Hits are formatted by ScreenViewHit and EventHit and
 * queued by the Send calls on the process-wide instance, so tests read only the last queued hit.
 * Consent tests run inside MachineKeySandbox, which redirects this process's HKEY_LOCAL_MACHINE to
 * a fresh per-process key under HKEY_CURRENT_USER. RecordUsageConsent then reads or writes the
 * stored value, and StartEventExtra and SendStartEvent turn the result into the cd6 and cd5
 * dimensions.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/Registry.h"
#include "common/TextConvert.h"
#include "support/TestSupport.h"
#include "telemetry/GATracker.h"

namespace {

using testing_support::LogCapture;
using testing_support::ScratchDir;

// The prefix of every hit when no tracking or client id is set. tid stays in the text even when
// empty, while cid and av are left out entirely.
const char kCommon[] = "v=1&tid=&an=Morrow_StubInstaller&aid=com.tavo.morrow.stubinstaller";

TEST(GATracker, HitTextsWithEmptyParameters) {
  // The shared instance may already hold hits from other tests, so only the last queued hit is
  // checked.
  CGATracker& tracker = CGATracker::Instance();
  tracker.SendScreenView("Welcome_Screen", "");
  ASSERT_FALSE(tracker.QueuedHits().empty());
  EXPECT_EQ(tracker.QueuedHits().back(),
            "v=1&tid=&an=Morrow_StubInstaller&aid=com.tavo.morrow.stubinstaller&t=screenview&cd=Welcome_Screen");
  tracker.SendEvent("closeInstaller", "");
  EXPECT_EQ(tracker.QueuedHits().back(),
            std::string(kCommon) + "&t=event&ec=StubInstaller&el=StubInstaller&ea=closeInstaller");
}

TEST(GATracker, ParametersAppearInTheirPlaces) {
  CGATracker tracker;
  tracker.trackingId = "UA-1";
  tracker.clientId = "c";
  tracker.dimension1 = "d1";
  tracker.appVersion = "3.0";
  tracker.dimension4 = "d4";
  tracker.extraCommon = "&ul=en";
  tracker.trailer = "&z=1";
  EXPECT_EQ(tracker.ScreenViewHit("installProgress", "&x=1"),
            "v=1&tid=UA-1&cid=c&an=Morrow_StubInstaller&aid=com.tavo.morrow.stubinstaller&av=3.0&ul=en&z=1"
            "&t=screenview&cd=installProgress&cd1=d1&cd2=3.0&cd4=d4&x=1");
  EXPECT_EQ(tracker.EventHit("downloadApp", ""),
            "v=1&tid=UA-1&cid=c&an=Morrow_StubInstaller&aid=com.tavo.morrow.stubinstaller&av=3.0&ul=en&z=1"
            "&t=event&ec=StubInstaller&el=StubInstaller&ea=downloadApp&ta=d1&cd2=3.0&cd4=d4");
  EXPECT_TRUE(tracker.QueuedHits().empty()) << "formatting alone queues nothing";
  EXPECT_FALSE(tracker.StopRequested());
  tracker.RequestStop();
  EXPECT_TRUE(tracker.StopRequested());
}

// HKEY_LOCAL_MACHINE of this process redirected to an empty private key for the test's life.
class MachineKeySandbox {
 public:
  MachineKeySandbox() {
    // The process id in the path keeps test processes running at the same time apart. A leftover
    // tree from an earlier run is deleted first.
    const std::wstring path = L"Software\\TavoTests\\MachineSandbox" + std::to_wstring(::GetCurrentProcessId());
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    key_ = CreateRegKey(HKEY_CURRENT_USER, path);
    path_ = path;
    // The override happens only when the key exists; ok() lets the test stop before touching the
    // real machine key.
    if (key_) ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, key_.get());
  }
  ~MachineKeySandbox() {
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    // The override is undone before the key handle is closed and the tree deleted, so no later
    // HKEY_LOCAL_MACHINE access in this process lands on a deleted key.
    key_.reset();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  bool ok() const { return static_cast<bool>(key_); }

 private:
  UniqueRegKey key_;
  std::wstring path_;
};

TEST(UsageConsentRecording, RecordedChoiceWinsAndAMissingOneIsWritten) {
  struct Case {
    const char* what;
    // For a REG_SZ value the box decides and fromRegistry is false. storedAfter is checked only on
    // the rows where no value was stored.
    int stored;  // -1: no value, -2: a REG_SZ value
    int userOption;
    int consent;
    bool fromRegistry;
    DWORD storedAfter;
    const char* extra;
  };
  const Case cases[] = {
      {"silent run on a fresh machine", -1, 0, 0, false, 0, "&cd6=0&cd5=0"},
      {"ticked box on a fresh machine", -1, 1, 1, false, 1, "&cd6=1&cd5=0"},
      {"silent run, machine already consented", 1, 0, 1, true, 1, "&cd6=1&cd5=0"},
      {"stored 0 unticks the box", 0, 1, 0, true, 0, "&cd6=0&cd5=0"},
      {"unreadable value: the box decides", -2, 1, 1, false, 0, "&cd6=1&cd5=0"},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    LogCapture log(scratch.path());
    MachineKeySandbox machine;
    ASSERT_TRUE(machine.ok());
    if (c.stored >= 0) {
      UniqueRegKey key = CreateRegKey(HKEY_LOCAL_MACHINE, kConsentKey);
      ASSERT_TRUE(WriteRegDword(key.get(), kConsentValue, static_cast<DWORD>(c.stored)));
    } else if (c.stored == -2) {
      UniqueRegKey key = CreateRegKey(HKEY_LOCAL_MACHINE, kConsentKey);
      ASSERT_TRUE(WriteRegString(key.get(), kConsentValue, L"yes"));
    }
    // Refusal is reported only for a stored DWORD of 0; a missing value or a string does not
    // count.
    EXPECT_EQ(UsageConsentRefused(), c.stored == 0) << c.what;
    UsageConsent result = RecordUsageConsent(c.userOption);
    EXPECT_EQ(result.consent, c.consent) << c.what;
    EXPECT_EQ(result.fromRegistry, c.fromRegistry) << c.what;
    EXPECT_EQ(StartEventExtra(result.consent, false), c.extra) << c.what;
    EXPECT_TRUE(log.Contains(L"report GA user option:" + std::to_wstring(c.userOption))) << c.what;
    // With no stored value, the user's option is written back, so the next run reads it as the
    // recorded choice.
    if (c.stored == -1) {
      DWORD value = 99;
      EXPECT_TRUE(ReadRegDword(HKEY_LOCAL_MACHINE, kConsentKey, kConsentValue, value)) << c.what;
      EXPECT_EQ(value, c.storedAfter) << c.what;
      EXPECT_TRUE(log.Contains(L"Set SendUsageStatistics result:0")) << c.what;
    }
    if (c.stored == -2) {
      EXPECT_TRUE(log.Contains(L"Query registry SendUsageStatistics error:")) << c.what;
    }
  }
}

// The registry call returns its status; the thread's last error is whatever came before.
TEST(UsageConsentRecording, AKeyThatCannotBeCreatedLogsTheRegistryStatus) {
  ScratchDir scratch;
  LogCapture log(scratch.path());
  MachineKeySandbox machine;
  ASSERT_TRUE(machine.ok());
  // A lasting key cannot be made below a volatile one.
  HKEY parent = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Tavo\\Tavo 10", 0, nullptr,
                                             REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &parent, nullptr));
  ::RegCloseKey(parent);
  ::SetLastError(ERROR_INVALID_FUNCTION);
  // Consent still follows the box, 1, and is not marked as coming from the registry, because the
  // write failed.
  UsageConsent result = RecordUsageConsent(1);
  EXPECT_EQ(1, result.consent);
  EXPECT_FALSE(result.fromRegistry);
  // The logged number must be the status RegCreateKeyEx returned, not the ERROR_INVALID_FUNCTION
  // planted as the thread's last error just before the call.
  EXPECT_TRUE(log.Contains(L"create registry Tavo 10\\Shared error:" + std::to_wstring(ERROR_CHILD_MUST_BE_VOLATILE)))
      << WideToUtf8(log.Text());
}

TEST(UsageConsentRecording, SilentInstallNowCarriesTheConsentDimensions) {
  ScratchDir scratch;
  LogCapture log(scratch.path());
  MachineKeySandbox machine;
  ASSERT_TRUE(machine.ok());
  UsageConsent first = RecordUsageConsent(0);
  // Passing false for the first argument gives installNow, and the last argument true gives cd5=1.
  SendStartEvent(false, first.consent, true);
  EXPECT_EQ(CGATracker::Instance().QueuedHits().back(),
            std::string(kCommon) + "&t=event&ec=StubInstaller&el=StubInstaller&ea=installNow&cd6=0&cd5=1");
  UniqueRegKey key = CreateRegKey(HKEY_LOCAL_MACHINE, kConsentKey);
  ASSERT_TRUE(WriteRegDword(key.get(), kConsentValue, 7));
  // A stored 7 is read as consent. Any non-zero DWORD gives cd6=1 even though the box was
  // unticked, and this run gives updateNow with cd5=0.
  SendStartEvent(true, RecordUsageConsent(0).consent, false);
  EXPECT_EQ(CGATracker::Instance().QueuedHits().back(),
            std::string(kCommon) + "&t=event&ec=StubInstaller&el=StubInstaller&ea=updateNow&cd6=1&cd5=0");
}

}  // namespace
