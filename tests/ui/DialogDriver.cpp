/*
 * These helpers find a visible top-level dialog of a given thread by polling, and read the text
 * and state of its controls. ModalDriver starts a worker thread in its constructor and records the
 * id of the thread that created it. The worker polls for a dialog on that thread, which should by
 * then be inside a modal loop, and runs the actions on it. Finish or the destructor joins the
 * worker, and only then is sawDialog_ read.
 */
#include "DialogDriver.h"

namespace dialog_test {

namespace {

BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
  wchar_t cls[32] = {};
  ::GetClassNameW(window, cls, 32);
  // "#32770" is the dialog window class; leaving out WS_CHILD windows skips dialogs nested inside
  // another window. Returning FALSE stops the enumeration at the first match.
  if (std::wstring(cls) == L"#32770" && ::IsWindowVisible(window) && !(::GetWindowLongW(window, GWL_STYLE) & WS_CHILD)) {
    *reinterpret_cast<HWND*>(param) = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND WaitForDialog(DWORD threadId, DWORD timeoutMs) {
  HWND found = nullptr;
  DWORD start = ::GetTickCount();
  // The unsigned subtraction still measures the elapsed time correctly when GetTickCount wraps
  // around.
  while (!found && ::GetTickCount() - start < timeoutMs) {
    ::EnumThreadWindows(threadId, FindDialog, reinterpret_cast<LPARAM>(&found));
    if (!found) ::Sleep(10);
  }
  return found;
}

std::wstring Text(HWND window) {
  wchar_t text[2048] = {};
  ::SendMessageW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text));
  return text;
}

std::wstring ItemText(HWND dialog, int id) { return Text(::GetDlgItem(dialog, id)); }
bool ItemVisible(HWND dialog, int id) { return ::IsWindowVisible(::GetDlgItem(dialog, id)) != FALSE; }
bool ItemEnabled(HWND dialog, int id) { return ::IsWindowEnabled(::GetDlgItem(dialog, id)) != FALSE; }

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  DWORD start = ::GetTickCount();
  while (!condition()) {
    if (::GetTickCount() - start > timeoutMs) return false;
    ::Sleep(10);
  }
  return true;
}

ModalDriver::ModalDriver(std::function<void(HWND)> actions) {
  DWORD owner = ::GetCurrentThreadId();
  // The lambda gets its own copy of `actions`, so the caller's function object may go away.
  thread_ = std::thread([this, owner, actions] {
    HWND dialog = WaitForDialog(owner);
    sawDialog_ = dialog != nullptr;
    if (dialog) actions(dialog);
  });
}

bool ModalDriver::Finish() {
  if (thread_.joinable()) thread_.join();
  return sawDialog_;
}

ModalDriver::~ModalDriver() { Finish(); }

}  // namespace dialog_test
