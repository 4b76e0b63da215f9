#include "engine/InstallSession.h"

#include "engine/WindowMessages.h"

CInstallSession::CInstallSession(InstallView& view, SelfUpdateView& updateScreens)
    : view_(view),
      driver_(view, *this),
      download_(driver_, transfers_),
      transfers_(view, download_),
      manifest_(driver_, transfers_),
      selfUpdate_(view, updateScreens, driver_, transfers_) {}

bool CInstallSession::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (driver_.HandleMessage(message, wParam, lParam)) return true;
  if (selfUpdate_.HandleMessage(message, wParam, lParam)) return true;
  switch (message) {
    case WM_DOWNLOAD_DONE:
      download_.OnDone();
      return true;
    case WM_DOWNLOAD_FAILED:
      download_.OnFailed(static_cast<int>(wParam), static_cast<int>(lParam));
      return true;
    case WM_SETTINGS_READY:
      download_.setDownloadOk(true);
      manifest_.OnSettingsReady();
      return true;
    case WM_TIMER:
      if (wParam != CTransferOwner::kTransferTimerId) return false;
      transfers_.TransferTimer();
      return true;
  }
  return false;
}

void CInstallSession::OnSendReportStep(const InstallStep&) { ::PostMessageW(view_.Window(), WM_REPORT_FAILED, 0, 0); }
