// Analytics hits (measurement protocol version 1, form-encoded parameter text) for the screens
// the installer shows and the user's main actions, kept in a queue for a sender. No sender is
// part of the installer: hits are formatted and queued, never transmitted.
#pragma once
#include <list>
#include <mutex>
#include <string>
#include <vector>

class CGATracker {
 public:
  // The process-wide tracker.
  static CGATracker& Instance();

  // Format a hit and append it to the queue; never block on the network, never fail visibly.
  void SendScreenView(std::string screenName, std::string extra);
  void SendEvent(std::string action, std::string extra);
  // The main window is going away: a sender would end.
  void RequestStop();
  bool StopRequested() const;

  // The hit texts, without queueing them.
  std::string ScreenViewHit(const std::string& screenName, const std::string& extra) const;
  std::string EventHit(const std::string& action, const std::string& extra) const;
  // A copy of the queue, oldest first.
  std::vector<std::string> QueuedHits() const;

  // Hit parameters; values are appended as they stand (no URL encoding), each only when
  // non-empty. Nothing in the installer assigns them.
  std::string trackingId;
  std::string clientId;
  std::string dimension1;
  std::string appVersion;
  std::string dimension3;
  std::string dimension4;
  std::string trailer;
  std::string extraCommon;

 private:
  std::string CommonPart() const;
  void Queue(std::string hit);

  mutable std::mutex lock_;
  std::list<std::string> queue_;
  bool stopRequested_ = false;
};

// The user's consent to usage statistics, recorded machine-wide as "SendUsageStatistics" under
// HKLM "Software\\Tavo\\Tavo 10\\Shared".
struct UsageConsent {
  int consent = 0;
  // A value was already recorded: the product-improvement box shows it (consent != 0).
  bool fromRegistry = false;
};
extern const wchar_t kConsentKey[];
extern const wchar_t kConsentValue[];

// Applies the recorded choice or records `userOption` (the box's state, 0 in a silent run) when
// none exists yet.
UsageConsent RecordUsageConsent(int userOption);
// Whether the machine has a recorded "SendUsageStatistics" of 0 (read only; nothing written).
bool UsageConsentRefused();
// "&cd6=<consent>&cd5=<auto-update box>", each "1" or "0".
std::string StartEventExtra(int consent, bool autoUpdateTicked);
// Queues "installNow" (or "updateNow" for an update) with the consent dimensions.
void SendStartEvent(bool update, int consent, bool autoUpdateTicked);
