// The installer replacing itself: the update check on its own detached thread, then, on the
// main window's thread, the archive download through the run's transfers, its verification and
// unpacking, and the start of the new installer, which ends this one. A failed check or
// download asks to retry or to give up (which ends the run).
#pragma once
#include <windows.h>

#include <string>

#include "engine/RetryRule.h"
#include "services/UpdateCheck.h"

class CTransferOwner;
class InstallView;

// What the self-update needs of the window beyond InstallView: its two screens.
class SelfUpdateView {
 public:
  virtual ~SelfUpdateView() = default;
  // The checking (state 4) or downloading (state 5) screen with its text and status line.
  virtual void ShowSelfUpdateScreen(int state, const std::wstring& text, const std::wstring& status) = 0;
  // No update is needed: the welcome screen continues.
  virtual void ContinueAfterSelfUpdate() = 0;
};

class CSelfUpdate {
 public:
  static constexpr int kIdle = 0;
  static constexpr int kChecking = 4;
  static constexpr int kDownloading = 5;

  // `retries` is the run's shared retry counter.
  CSelfUpdate(InstallView& view, SelfUpdateView& screens, RetryCounter& retries, CTransferOwner& transfers)
      : view_(view), screens_(screens), retries_(retries), transfers_(transfers) {}

  // Starts the check on a detached worker thread (the first time with retry false: the
  // checking screen, retry counter 0). False when the run's install id is a VL one, or the
  // thread could not start; the window then goes on as without a check.
  bool StartUpdateCheck(bool retry);
  // The six self-update messages; false for any other.
  bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Copies `path` over the installed copy of the installer and starts it with this process's
  // command line and the switches that keep it from updating again; this run then ends. False
  // (logged) when the new process could not be started; this installer then stays.
  bool RelaunchInstaller(const std::wstring& path);

  int state() const { return state_; }

  // Where the update goes in a working folder: the archive, the unpack folder, and the new
  // installer that a complete update leaves in it.
  static std::wstring ArchivePath(const std::wstring& workFolder);
  static std::wstring UnpackFolder(const std::wstring& workFolder);
  static std::wstring UnpackedInstallerPath(const std::wstring& workFolder);

 private:
  void OnStart(const std::wstring& url, const std::wstring& version);
  void StartDownload();
  void OnDownloaded();
  void OnFailed(bool download, int status);
  // Verifies, unpacks and starts the archive at ArchivePath. False when the archive does not
  // match its digest (a failed download); an archive that cannot be unpacked or holds the wrong
  // installer only leaves its log lines.
  bool InstallArchive();
  // Checks the file version of the new installer and starts it; nothing is copied or started
  // when the version is not the offered one.
  void StartVerifiedInstaller(const std::wstring& path);
  void Repaint();

  InstallView& view_;
  SelfUpdateView& screens_;
  RetryCounter& retries_;
  CTransferOwner& transfers_;
  int state_ = kIdle;
  bool downloading_ = false;  // a download of the archive is under way
  UpdateOffer offer_;
  std::wstring downloadUrl_;
};
