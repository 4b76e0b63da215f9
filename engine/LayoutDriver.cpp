/*
 * Drives an offline layout with no screen: a message-only window receives the transfer messages
 * and timers, and the driver steps through the run itself. Run makes the window, prepares the
 * folder, copies the installer and fetches the manifest. The manifest's signature is checked, then
 * it is parsed with every item and planned into a queue of download steps. It is stored with a
 * mark file, and the queue is then downloaded one component at a time. fetchingManifest_ tells
 * which phase a shared completion message belongs to, and a failed transfer waits on a one-shot
 * timer as the silent retry rule decides.
 */
#include "engine/LayoutDriver.h"

#include <windows.h>

#include <vector>

#include "common/InstallLog.h"
#include "common/PathUtil.h"
#include "common/RunSettings.h"
#include "common/StringUtil.h"
#include "common/UniqueHandle.h"
#include "engine/DownloadStep.h"
#include "engine/InstallView.h"
#include "engine/ManifestFetch.h"
#include "engine/RetryRule.h"
#include "engine/StepContext.h"
#include "engine/TransferOwner.h"
#include "engine/WindowMessages.h"
#include "manifest/ManifestParser.h"
#include "manifest/StepBuildContext.h"
#include "net/TransferOutcome.h"
#include "services/ContentSignature.h"
#include "services/ManifestUrl.h"
#include "system/FileHelpers.h"
#include "system/HeldFile.h"
#include "system/WorkFolder.h"

namespace {

const wchar_t kLayoutWindowClass[] = L"TavoLayoutDriver";

// Component and prerequisite downloads are the only steps the layout queues; an install step only
// counts as a failure when its file is not downloaded.
bool IsDownloadStep(StepType type) { return type == StepType::DownloadFile || type == StepType::DownloadPrerequisite; }
bool IsInstallStep(StepType type) { return type == StepType::InstallItem || type == StepType::InstallPrerequisite; }

// The layout has no window to show: the view it gives the steps answers and shows nothing.
class LayoutDriver : public InstallView, public StepContext {
 public:
  // download_ and manifest_ get the driver as their step context and transfers_ for their
  // requests; they are declared after transfers_, so it is built first. Every component is written
  // into components_.
  explicit LayoutDriver(const std::wstring& folder)
      : folder_(folder), components_(PathJoin(folder, L"TavoInstaller")), transfers_(*this),
        download_(*this, transfers_), manifest_(*this, transfers_) {
    download_.SetFolder(components_);
  }

  int Run();

  // InstallView
  HWND Window() override { return window_.get(); }
  // Every screen call does nothing; EndRun ends the loop, and the retry prompt answers 0, which is
  // not retry.
  void ShowProgressPage() override {}
  bool ProgressCaptionPending() override { return false; }
  void SetProgressCaption(const std::wstring&, const std::wstring&) override {}
  void SetProgress(int) override {}
  int Progress() override { return 0; }
  void SetStatusText(const std::wstring&) override {}
  void ShowCompleted() override {}
  void ShowErrorPage() override {}
  void ShowReportResult(bool) override {}
  void EndRun(int quitCode) override { Finish(quitCode); }
  int AskRetryOrGiveUp(const std::wstring&, bool, bool) override { return 0; }
  std::wstring UiString(int) override { return {}; }

  // StepContext
  InstallView& view() override { return *this; }
  void NotifyStep(int, const std::wstring&, int) override {}
  // The download check's held files land here; OnComponentResult clears them after each component.
  HeldFileShelf& heldFiles() override { return held_; }
  const InstallStep& currentStep() const override { return current_; }
  int nextInstallPosition() const override { return 0; }
  int installStepTotal() const override { return 0; }
  // Keeps the path that OnManifestArrived checks, parses and stores.
  void setManifestPath(const std::wstring& path) override { manifestPath_ = path; }

 private:
  class Transfers : public CTransferOwner {
   public:
    explicit Transfers(LayoutDriver& driver) : driver_(driver) {}

   protected:
    HWND TransferOwnerWindow() const override { return driver_.window_.get(); }
    void ShowTransferProgress(int) override {}

   private:
    LayoutDriver& driver_;
  };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  bool PrepareFolder();
  bool CopyInstaller();
  void FetchManifest();
  void OnManifestArrived();
  void OnManifestFailed(int httpStatus, int reason);
  bool PlanComponents(const StepList& steps);
  bool StoreManifest();
  void NextComponent();
  void OnComponentResult(const StepResult& result);
  // Tries the current transfer again after the wait rule's pause; false when the rule gives up.
  bool RetryLater(RetryRoad road, const StepResult& result, int retriesSoFar);
  void Finish(int exitCode);

  const std::wstring folder_;
  const std::wstring components_;
  UniqueWindow window_;
  Transfers transfers_;
  CDownloadStep download_;
  CManifestFetch manifest_;
  HeldFileShelf held_;
  InstallStep current_;
  std::wstring manifestPath_;
  StepList componentSteps_;
  // Counts manifest retries over the whole run; a component's retries ride in its own step's
  // retryCount.
  int manifestRetries_ = 0;
  int verified_ = 0;
  int failed_ = 0;
  // True from FetchManifest until the manifest arrives; it routes WM_DOWNLOAD_DONE and the retry
  // timer.
  bool fetchingManifest_ = false;
  bool finished_ = false;
  // Stays -1 unless Finish sets it.
  int exitCode_ = -1;
};

LRESULT CALLBACK LayoutDriver::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The driver pointer given to CreateWindowExW is stored at WM_NCCREATE; messages before that
  // find none and go to the default procedure.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<LayoutDriver*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Only application messages and timers reach the driver.
  if (self && message >= WM_APP) {
    self->HandleMessage(message, wParam, lParam);
    return 0;
  }
  if (self && message == WM_TIMER) {
    self->HandleMessage(message, wParam, lParam);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

int LayoutDriver::Run() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kLayoutWindowClass;
  ::RegisterClassW(&windowClass);
  // A message-only window (HWND_MESSAGE) is never shown; it only receives the posted transfer
  // messages and timers.
  window_.reset(::CreateWindowExW(0, kLayoutWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, this));
  if (!window_) {
    LogError(L"Layout: the run's window cannot be made (%lu); the layout ends.", ::GetLastError());
    return -1;
  }
  if (!PrepareFolder() || !CopyInstaller()) return -1;
  FetchManifest();
  MSG message;
  // finished_ is checked before each wait; Finish posts WM_NULL so that a GetMessageW already
  // waiting returns and the flag is seen.
  while (!finished_ && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return exitCode_;
}

void LayoutDriver::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // One completion message serves both the manifest and each component; fetchingManifest_ tells
    // them apart.
    case WM_DOWNLOAD_DONE:
      if (fetchingManifest_) {
        OnManifestArrived();
      } else {
        const StepResult result = download_.OnDone();
        OnComponentResult(result);
      }
      return;
    case WM_MANIFEST_ERROR: OnManifestFailed(static_cast<int>(wParam), static_cast<int>(lParam)); return;
    case WM_DOWNLOAD_FAILED:
      OnComponentResult(download_.OnFailed(static_cast<int>(wParam), static_cast<int>(lParam)));
      return;
    // Two timers share this case. The retry wait is killed on arrival so that it fires once, then
    // the same request runs again: the manifest fetch anew, or current_ with its raised retry
    // count.
    case WM_TIMER:
      if (wParam == CTransferOwner::kTransferTimerId) {
        transfers_.TransferTimer();
      } else if (wParam == kRetryWaitTimerId) {
        ::KillTimer(window_.get(), kRetryWaitTimerId);
        if (fetchingManifest_) {
          FetchManifest();
        } else {
          download_.Begin(current_);
        }
      }
      return;
  }
}

bool LayoutDriver::PrepareFolder() {
  // The folder's own name may be anything the administrator chose; only what goes into it comes
  // from the manifest, and the parser refuses any file name that is not a plain name.
  if (!CreateFolderTree(components_) || !IsFolderWritable(components_)) {
    LogError(L"Layout: the folder %s cannot be made or written; the layout ends.", folder_.c_str());
    return false;
  }
  LogInfo(L"Layout into %s.", folder_.c_str());
  return true;
}

bool LayoutDriver::CopyInstaller() {
  // Both paths are made full so that the comparison that skips the copy sees the same file spelled
  // the same way.
  const std::wstring running = FullPath(ExecutablePath());
  const std::wstring target = FullPath(PathJoin(folder_, L"TavoInstaller.exe"));
  // A layout made again from its own copy already has it.
  if (!EqualsNoCase(running, target) && !::CopyFileW(running.c_str(), target.c_str(), FALSE)) {
    LogError(L"Layout: the installer cannot be copied to %s (%lu); the layout ends.", target.c_str(), ::GetLastError());
    return false;
  }
  LogInfo(L"Layout: the installer is %s.", target.c_str());
  return true;
}

void LayoutDriver::FetchManifest() {
  // Set before the step starts so that its completion reaches OnManifestArrived; a retry from the
  // timer comes back through here.
  fetchingManifest_ = true;
  current_ = ManifestFetchStep(ManifestUrlForThisRun());
  manifest_.OnFetchStep(current_);
}

void LayoutDriver::OnManifestFailed(int httpStatus, int reason) {
  LogDebug(L"Ini download failed: %s.", TransferFailureText(reason, httpStatus).c_str());
  // The failure takes the step-result form so that the same wait rule decides. The count rises
  // only when a retry was scheduled, so the first failure is judged with 0 retries.
  StepResult result = StepResult::Failed(false, httpStatus, reason);
  if (RetryLater(RetryRoad::Manifest, result, manifestRetries_)) {
    ++manifestRetries_;
    return;
  }
  LogError(L"Layout: the manifest could not be fetched; the layout ends.");
  Finish(-1);
}

void LayoutDriver::OnManifestArrived() {
  // From here on, every completion message and retry timer belongs to a component.
  fetchingManifest_ = false;
  LogDebug(L"Download Succ - ini file.\r\n");
  if (!SignedFileAccepted(manifestPath_, L"manifest")) {
    LogError(L"Layout: the manifest is refused; the layout ends.");
    Finish(-1);
    return;
  }
  StepBuildContext context = StepBuildContext::ForThisRun(components_);
  // What lies beside the running installer has no say in what the layout holds.
  context.localFolder.clear();
  // With no selection and every item, the layout holds every product the manifest names, whatever
  // was unticked.
  context.selection = nullptr;
  context.everyItem = true;
  ManifestHeader header;
  std::wstring installFolder;
  const StepList steps = ParseManifest(manifestPath_, context, header, installFolder);
  // Planning fails only on a manifest error and storing on a conflict or failed copy; either ends
  // the run before any component downloads.
  if (!PlanComponents(steps) || !StoreManifest()) {
    Finish(-1);
    return;
  }
  NextComponent();
}

bool LayoutDriver::PlanComponents(const StepList& steps) {
  for (const InstallStep& step : steps) {
    if (step.type == StepType::ManifestError) {
      LogError(L"Layout: the manifest is unusable; the layout ends.");
      return false;
    }
    // Example: three downloads, one of them named x.ini, queue two and count one failure, so the
    // run can only end with -1.
    if (IsDownloadStep(step.type)) {
      // The installer takes the first ".ini" in the folder as its manifest.
      if (EndsWithNoCase(step.download_data.Name, L".ini")) {
        LogError(L"Layout: %s is refused: the component file %s would be taken for the manifest.",
                 step.download_data.DisplayName.c_str(), step.download_data.Name.c_str());
        ++failed_;
        continue;
      }
      componentSteps_.push_back(step);
    } else if (IsInstallStep(step.type) && !step.install_data.downloaded) {
      // A component the manifest names by a local path has nothing to download: an offline
      // machine would not have it either.
      LogError(L"Layout: %s failed: its file %s is not downloaded from the server.",
               step.install_data.DisplayName.c_str(), step.install_data.FilePath.c_str());
      ++failed_;
    }
  }
  // Refused components do not stop the planning: they are counted, and the rest are still laid
  // out.
  return true;
}

bool LayoutDriver::StoreManifest() {
  // Stored under the run's install id, so a copy of the same name from an earlier layout passes
  // the check below and is replaced.
  const std::wstring target = PathJoin(components_, Settings().installId + L".ini");
  // Another manifest in the folder could be the one an offline run finds first.
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(::FindFirstFileW(PathJoin(components_, L"*.ini").c_str(), &data));
  if (find) {
    do {
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      if (!EqualsNoCase(data.cFileName, Settings().installId + L".ini")) {
        LogError(L"Layout: the folder already holds another manifest, %s; the layout ends.", data.cFileName);
        return false;
      }
    } while (::FindNextFileW(find.get(), &data));
  }
  const std::wstring signature = SignaturePathOf(manifestPath_);
  const std::wstring targetSignature = SignaturePathOf(target);
  if (!::CopyFileW(manifestPath_.c_str(), target.c_str(), FALSE)) {
    LogError(L"Layout: the manifest cannot be copied to %s (%lu); the layout ends.", target.c_str(), ::GetLastError());
    return false;
  }
  ::DeleteFileW(targetSignature.c_str());
  if (::GetFileAttributesW(signature.c_str()) != INVALID_FILE_ATTRIBUTES &&
      !::CopyFileW(signature.c_str(), targetSignature.c_str(), FALSE)) {
    LogError(L"Layout: the manifest's signature cannot be copied to %s (%lu); the layout ends.",
             targetSignature.c_str(), ::GetLastError());
    return false;
  }
  UniqueHandle mark(::CreateFileW(LayoutMarkPath(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!mark) {
    LogError(L"Layout: the layout's mark %s cannot be written (%lu); the layout ends.", LayoutMarkPath(target).c_str(),
             ::GetLastError());
    return false;
  }
  LogInfo(L"Layout: the manifest is %s.", target.c_str());
  return true;
}

void LayoutDriver::NextComponent() {
  // An empty queue ends the run with 0 only when nothing failed in planning or downloading; 5
  // verified and 1 failed gives -1.
  if (componentSteps_.empty()) {
    LogInfo(L"Layout into %s: %d components verified, %d failed.", folder_.c_str(), verified_, failed_);
    Finish(failed_ == 0 ? 0 : -1);
    return;
  }
  current_ = componentSteps_.front();
  // Steps run one at a time from the front; the step taken stays in current_ so that a retry can
  // begin it again.
  componentSteps_.pop_front();
  download_.Begin(current_);
}

void LayoutDriver::OnComponentResult(const StepResult& result) {
  // Nothing runs from the layout: the hold the check took is not needed.
  held_.Clear();
  const DownloadData& data = current_.download_data;
  if (result.kind == StepResult::Kind::Next) {
    // A completed download counts as verified only when a hash was checked; a file the manifest
    // gives no MD5 or SHA-256 for counts as a failure.
    if (result.validated) {
      ++verified_;
      LogInfo(L"Layout: %s (%s) verified.", data.DisplayName.c_str(), data.Name.c_str());
    } else {
      ++failed_;
      LogError(L"Layout: %s (%s) has no MD5 or SHA-256 in the manifest and cannot be verified.", data.DisplayName.c_str(),
               data.Name.c_str());
    }
    NextComponent();
    return;
  }
  // The count is read before the rejected file is discarded. It rises on current_ only when a
  // retry was scheduled, so the restarted step carries it.
  const int retries = current_.download_data.retryCount;
  download_.DiscardRejectedFile();
  if (RetryLater(RetryRoad::Download, result, retries)) {
    ++current_.download_data.retryCount;
    return;
  }
  // When the rule gives up, the component is a failure and the queue moves on.
  ++failed_;
  LogError(L"Layout: %s (%s) failed.", data.DisplayName.c_str(), data.Name.c_str());
  NextComponent();
}

bool LayoutDriver::RetryLater(RetryRoad road, const StepResult& result, int retriesSoFar) {
  FailedTry failure;
  failure.road = road;
  failure.httpStatus = result.httpStatus;
  failure.unusable = result.unusable;
  failure.retriesSoFar = retriesSoFar;
  // The transfers' last retry-after seconds count only when the result is not marked unusable; the
  // rule decides both whether to retry and how long to wait.
  if (!result.unusable) failure.retryAfterSeconds = transfers_.LastRetryAfterSeconds();
  if (!SilentRetry(failure)) return false;
  ::SetTimer(window_.get(), kRetryWaitTimerId, SilentRetryWaitMs(failure), nullptr);
  return true;
}

void LayoutDriver::Finish(int exitCode) {
  exitCode_ = exitCode;
  finished_ = true;
  ::PostMessageW(window_.get(), WM_NULL, 0, 0);
}

}  // namespace

int RunLayout(const std::wstring& folder) {
  // An empty folder, or one that FullPath cannot resolve, ends the run before any window is made.
  if (folder.empty()) {
    LogError(L"Layout: /layout needs a folder; the layout ends.");
    return -1;
  }
  const std::wstring full = FullPath(folder);
  if (full.empty()) {
    LogError(L"Layout: the folder %s cannot be made or written; the layout ends.", folder.c_str());
    return -1;
  }
  LogSignaturePolicy();
  LayoutDriver driver(full);
  return driver.Run();
}
