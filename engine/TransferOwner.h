// The owner's side of the request engine, as the main window needs it: downloads are written
// to the task's file, progress is shown, and the caller learns the outcome through the task's
// success or failure message posted to the owner window. The main window derives from this
// class, provides the three window hooks below, and forwards WM_TIMER kTransferTimerId to
// TransferTimer().
#pragma once
#include <windows.h>

#include <string>

#include "net/RequestEngine.h"

class CTransferOwner : public HttpRequestManager {
 public:
  static constexpr UINT_PTR kTransferTimerId = 3;

  CTransferOwner() = default;

  // Main-window timer 3: progress of the current download and draining of its body.
  void TransferTimer();

  // The download whose progress the transfer timer shows (its request id), 0 for none.
  void SetCurrentDownloadRequest(int id) { currentDownload_ = id; }
  int GetCurrentDownloadRequest() const { return currentDownload_; }
  // A download that runs ahead of its step: drained by the timer and shown in the transfer
  // detail while no current download is under way; 0 for none.
  void SetAheadDownloadRequest(int id) { aheadDownload_ = id; }
  // The ahead download becomes the current one: its progress is shown from here on.
  void FollowDownload(int id);
  // Whether the last response whose headers arrived had status 201 (problem reports).
  bool LastResponseWas201() const { return lastWas201_; }
  // The seconds the Retry-After of the last refused answer asked for; -1 when none.
  int LastRetryAfterSeconds() const { return lastRetryAfter_; }
  // The body of the last finished Plain or TicketPost transfer.
  std::string& ResponseBuffer() { return response_; }
  // The still open file of the last download whose task asked to keep it (keepFile) and which
  // succeeded, when it was written to `path`; null otherwise. Whatever was kept is handed out
  // or closed by this call.
  UniqueHandle TakeKeptFile(const std::wstring& path);

 protected:
  // The window that owns timer 3 and receives the tasks' messages.
  virtual HWND TransferOwnerWindow() const = 0;
  // The progress display takes a value of 0-100.
  virtual void ShowTransferProgress(int value) = 0;
  // Each transfer tick's percentage of the current download (before any scaling).
  virtual void OnTransferPercent(int percent) {}
  // Each transfer tick's bytes of the current download: done and total (known totals only).
  virtual void OnTransferBytes(double done, double total) {}

  void OnHeaders(HttpRequest& request) override;
  void OnFinished(HttpRequest& request) override;
  void OnProgress(int value) override;
  bool DrainsWhileReceiving(const HttpRequestSpec& spec) const override;
  void OnReceiveBufferFull(HttpRequest& request) override;

 private:
  // Moves the received bytes of `request` into its task's file when its kind is written as it
  // arrives.
  void DrainToFile(HttpRequest& request);
  // A body that cannot be written (a full disk) fails the transfer: the file would miss bytes.
  void FailOnWriteError(HttpRequest& request);
  // Takes the request's file: kept for TakeKeptFile after a success of a task that asks for it,
  // closed otherwise.
  void KeepOrClose(HttpRequest& request, const TransferTask& task, bool success);

  int currentDownload_ = 0;
  int aheadDownload_ = 0;
  bool lastWas201_ = false;
  int lastRetryAfter_ = -1;
  std::string response_;
  std::string drainBuffer_;  // reused so that draining does not allocate
  UniqueHandle keptFile_;
  std::wstring keptPath_;
};
