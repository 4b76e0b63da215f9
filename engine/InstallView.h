// The install engine's view of the window around it.
#pragma once
#include <windows.h>

#include <string>

// What the driver needs of the view around it: screens, progress and prompts. The main window
// implements it; tests implement it with a small recording host.
class InstallView {
 public:
  virtual ~InstallView() = default;
  // The window that receives the driver's messages and timers.
  virtual HWND Window() = 0;
  // Screens.
  virtual void ShowProgressPage() = 0;
  virtual bool ProgressCaptionPending() = 0;
  virtual void SetProgressCaption(const std::wstring& title, const std::wstring& text) = 0;
  virtual void SetProgress(int percent) = 0;
  virtual int Progress() = 0;
  virtual void SetStatusText(const std::wstring& text) = 0;
  // The current download's bytes so far and in all, at every progress tick (for a view that
  // shows them with the speed).
  virtual void ShowTransferDetail(double doneBytes, double totalBytes) {}
  // The manifest fetched early for the installation settings has arrived.
  virtual void SettingsManifestReady() {}
  virtual void ShowCompleted() = 0;
  virtual void ShowErrorPage() = 0;
  virtual void ShowReportResult(bool sent) = 0;
  // Destroys the window; the message loop ends with `quitCode`.
  virtual void EndRun(int quitCode) = 0;
  // The retry-or-give-up prompt. Returns 1 for retry. A silent run answers give-up itself.
  // When the countdown is allowed it runs for ServerRetryPolicy().downloadRetryInterval
  // seconds and then answers retry.
  virtual int AskRetryOrGiveUp(const std::wstring& message, bool countdownAllowed, bool helpLink) = 0;
  // A UI string of the run's language.
  virtual std::wstring UiString(int id) = 0;
};
