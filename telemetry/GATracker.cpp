/*
 * Formats analytics hits from the tracker's public fields, appends them to a mutex-guarded queue,
 * and records the machine-wide usage-statistics consent in the registry. Every hit is built in the
 * same order: CommonPart first, then the hit type with its dimensions, then the caller's extra
 * text. SendScreenView and SendEvent format a hit and queue it in one step. RecordUsageConsent
 * prefers a value already stored over the user's option and writes the option only when no value
 * exists, while UsageConsentRefused only reads. SendStartEvent queues the start event with the
 * consent and the auto-update box as dimensions.
 */
#include "telemetry/GATracker.h"

#include <windows.h>

#include "common/InstallLog.h"
#include "common/Registry.h"
#include "common/TextConvert.h"

const wchar_t kConsentKey[] = L"Software\\Tavo\\Tavo 10\\Shared";
const wchar_t kConsentValue[] = L"SendUsageStatistics";

// A function-local static is built on the first call, and C++11 makes that initialisation
// thread-safe, so all callers share one queue.
CGATracker& CGATracker::Instance() {
  static CGATracker tracker;
  return tracker;
}

// Example: trackingId "X", an empty clientId and appVersion "1.0" give
// "v=1&tid=X&an=...&aid=...&av=1.0", followed by extraCommon and then trailer. "tid=" is written
// even when trackingId is empty.
std::string CGATracker::CommonPart() const {
  std::string hit = "v=1&tid=" + trackingId;
  if (!clientId.empty()) hit += "&cid=" + clientId;
  hit += "&an=Morrow_StubInstaller&aid=com.tavo.morrow.stubinstaller";
  if (!appVersion.empty()) hit += "&av=" + appVersion;
  hit += extraCommon;
  hit += trailer;
  return hit;
}

// A screen view carries dimension1 as cd1, but an event carries it as "ta". The caller's extra
// text always comes last.
std::string CGATracker::ScreenViewHit(const std::string& screenName, const std::string& extra) const {
  std::string hit = CommonPart() + "&t=screenview&cd=" + screenName;
  if (!dimension1.empty()) hit += "&cd1=" + dimension1;
  if (!appVersion.empty()) hit += "&cd2=" + appVersion;
  if (!dimension3.empty()) hit += "&cd3=" + dimension3;
  if (!dimension4.empty()) hit += "&cd4=" + dimension4;
  return hit + extra;
}

// The category and label are fixed, so events differ only in their action, their dimensions and
// the extra text.
std::string CGATracker::EventHit(const std::string& action, const std::string& extra) const {
  std::string hit = CommonPart() + "&t=event&ec=StubInstaller&el=StubInstaller&ea=" + action;
  if (!dimension1.empty()) hit += "&ta=" + dimension1;
  if (!appVersion.empty()) hit += "&cd2=" + appVersion;
  if (!dimension3.empty()) hit += "&cd3=" + dimension3;
  if (!dimension4.empty()) hit += "&cd4=" + dimension4;
  return hit + extra;
}

void CGATracker::Queue(std::string hit) {
  // Nothing sends the queue, so the log is where support staff see what would have gone.
  LogDebug(L"Analytics hit queued: %s", Utf8ToWide(hit).c_str());
  // Only the push runs under the lock. Formatting and logging happen before the lock is taken.
  std::lock_guard<std::mutex> hold(lock_);
  queue_.push_back(std::move(hit));
}

void CGATracker::SendScreenView(std::string screenName, std::string extra) { Queue(ScreenViewHit(screenName, extra)); }

void CGATracker::SendEvent(std::string action, std::string extra) { Queue(EventHit(action, extra)); }

// The stop flag shares the queue's mutex, so a reader of StopRequested sees it set once
// RequestStop returns.
void CGATracker::RequestStop() {
  std::lock_guard<std::mutex> hold(lock_);
  stopRequested_ = true;
}

bool CGATracker::StopRequested() const {
  std::lock_guard<std::mutex> hold(lock_);
  return stopRequested_;
}

// The list is copied under the lock, so the caller can iterate over the copy while other threads
// keep queueing.
std::vector<std::string> CGATracker::QueuedHits() const {
  std::lock_guard<std::mutex> hold(lock_);
  return std::vector<std::string>(queue_.begin(), queue_.end());
}

// The result starts as the user's option and is replaced only by a valid stored value, which is
// normalised, so a stored 5 gives consent 1.
UsageConsent RecordUsageConsent(int userOption) {
  UsageConsent result;
  result.consent = userOption;
  LogInfo(L"report GA user option:%d", userOption);
  LSTATUS created = ERROR_SUCCESS;
  // CreateRegKey reports its status through `created`, which is logged when no key is returned.
  UniqueRegKey key = CreateRegKey(HKEY_LOCAL_MACHINE, kConsentKey, KEY_READ | KEY_WRITE, &created);
  if (!key) {
    LogError(L"create registry Tavo 10\\Shared error:%d", static_cast<int>(created));
    return result;
  }
  DWORD type = 0, value = 0, size = sizeof(value);
  LSTATUS status = ::RegQueryValueExW(key.get(), kConsentValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  // A value of another type or size, such as a REG_QWORD, is treated as invalid data and not as a
  // choice. It is logged, and the user's option is kept.
  if (status == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof(value))) status = ERROR_INVALID_DATA;
  if (status == ERROR_SUCCESS) {
    result.consent = value != 0 ? 1 : 0;
    result.fromRegistry = true;
  } else if (status == ERROR_FILE_NOT_FOUND) {
    LSTATUS written = ::RegSetValueExW(key.get(), kConsentValue, 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&userOption), sizeof(DWORD));
    LogInfo(L"Set SendUsageStatistics result:%d", static_cast<int>(written));
  } else {
    LogError(L"Query registry SendUsageStatistics error:%d", static_cast<int>(status));
  }
  return result;
}

bool UsageConsentRefused() {
  DWORD value = 1;
  // A missing key or value makes the read fail, which counts as not refused. Only a stored 0
  // returns true.
  return ReadRegDword(HKEY_LOCAL_MACHINE, kConsentKey, kConsentValue, value) && value == 0;
}

// Example: consent 3 with the box ticked gives "&cd6=1&cd5=1".
std::string StartEventExtra(int consent, bool autoUpdateTicked) {
  return std::string("&cd6=") + (consent != 0 ? "1" : "0") + "&cd5=" + (autoUpdateTicked ? "1" : "0");
}

void SendStartEvent(bool update, int consent, bool autoUpdateTicked) {
  CGATracker::Instance().SendEvent(update ? "updateNow" : "installNow", StartEventExtra(consent, autoUpdateTicked));
}
