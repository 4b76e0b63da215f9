// Drives a modal dialog of the test's own thread from a second thread: waits for the dialog
// to appear, then runs the test's actions on it while the dialog's loop answers them.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <thread>

namespace dialog_test {

// The first visible dialog window of thread `threadId` (null after `timeoutMs`).
HWND WaitForDialog(DWORD threadId, DWORD timeoutMs = 10000);
std::wstring Text(HWND window);
std::wstring ItemText(HWND dialog, int id);
bool ItemVisible(HWND dialog, int id);
bool ItemEnabled(HWND dialog, int id);
// Waits (pumping nothing) until `condition` holds or `timeoutMs` passes.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 10000);

// Runs `actions` on the dialog that `open` shows modally on this thread; returns what `open`
// returned. When the dialog never appears the driver gives up and `open`'s dialog stays for
// the test's timeout to catch.
class ModalDriver {
 public:
  explicit ModalDriver(std::function<void(HWND)> actions);
  ~ModalDriver();
  // Waits for the actions to end; false when the dialog never appeared.
  bool Finish();

 private:
  std::thread thread_;
  bool sawDialog_ = false;
};

}  // namespace dialog_test
