// Where a normal install run gets its manifest: a file shipped beside the installer, or the
// account server, which answers with the manifest for the installer's id, version and
// architecture. The download is an ordinary step, so that its failure reaches the manifest
// retry prompt.
#pragma once
#include <string>

#include "engine/StepContext.h"
#include "manifest/InstallStep.h"

class CTransferOwner;

// The file name of a downloaded manifest in the run's working folder.
extern const wchar_t kServerManifestName[];

// The FetchManifest step for `url`.
InstallStep ManifestFetchStep(const std::wstring& url);

// The main window's side of the manifest download: the run's fetch step and the early fetch
// that lets the installation settings offer the manifest's products.
class CManifestFetch {
 public:
  CManifestFetch(StepContext& context, CTransferOwner& transfers) : context_(context), transfers_(transfers) {}

  // No local manifest: the run's fetch step (its list becomes this step alone).
  InstallStep StartRun();
  // The early fetch. True when a manifest is (or will be) at hand for the settings: a local
  // manifest was found (`localFound` set) or a download into the working folder started.
  bool StartPrefetch(bool& localFound);
  // WM_STEP_FETCH_MANIFEST, with the step the runner took off the front.
  void OnFetchStep(const InstallStep& step);
  // WM_SETTINGS_READY: the early fetch arrived.
  void OnSettingsReady();

  // A run fetched its manifest from the server (usage statistics).
  bool manifestOnline() const { return manifestOnline_; }
  // The early fetch delivered a manifest for the installation settings.
  bool settingsManifestReady() const { return settingsReady_; }

 private:
  StepContext& context_;
  CTransferOwner& transfers_;
  bool manifestOnline_ = false;
  bool settingsReady_ = false;
};

