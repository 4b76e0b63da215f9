// A small owner window for the request engine's tests: the main window's side of the engine
// (CTransferOwner) on a window of its own that records what the engine and the owner did.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "engine/TransferOwner.h"

namespace nettest {

constexpr UINT kSuccessMessage = WM_APP + 1;
constexpr UINT kFailureMessage = WM_APP + 2;

struct PostedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;  // a failure's TransferFailure
};

class TestOwner : public CTransferOwner {
 public:
  TestOwner();
  ~TestOwner() override;

  std::vector<PostedMessage> posted;
  std::vector<int> progress;
  std::vector<int> percents;
  std::vector<int> headersIds;
  std::vector<int> finishedIds;
  std::vector<int> timeoutIds;
  std::vector<ResponseInfo> headers;
  std::vector<ResponseInfo> finished;
  std::vector<std::string> finishedBodies;
  size_t drainCalls = 0;
  bool drainOnTimer = true;  // false: only the engine's drain requests empty the buffer

  bool HasPosted() const { return !posted.empty(); }
  HWND window() const { return window_; }

 protected:
  HWND TransferOwnerWindow() const override { return window_; }
  void ShowTransferProgress(int value) override { progress.push_back(value); }
  void OnTransferPercent(int percent) override { percents.push_back(percent); }
  void OnHeaders(HttpRequest& request) override;
  void OnFinished(HttpRequest& request) override;
  void OnTimeout(HttpRequest& request) override { timeoutIds.push_back(request.GetId()); }
  void OnReceiveBufferFull(HttpRequest& request) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HWND window_ = nullptr;
};

}  // namespace nettest
