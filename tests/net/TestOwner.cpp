/*
 * Gives the engine's owner a message-only window whose procedure finds this TestOwner through the
 * window's user data, logs posted success and failure messages and runs the transfer timer; the
 * header, finish and full-buffer hooks record ids, response info and calls, then defer to
 * CTransferOwner.
 */
#include "TestOwner.h"

namespace nettest {

namespace {
const wchar_t kClass[] = L"TavoNetTestOwner";
}

TestOwner::TestOwner() {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kClass;
  ::RegisterClassExW(&windowClass);
  window_ = ::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TestOwner::~TestOwner() {
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  ::DestroyWindow(window_);
}

void TestOwner::OnHeaders(HttpRequest& request) {
  headersIds.push_back(request.GetId());
  headers.push_back(request.GetResponseInfo());
  CTransferOwner::OnHeaders(request);
}

void TestOwner::OnFinished(HttpRequest& request) {
  finishedIds.push_back(request.GetId());
  finished.push_back(request.GetResponseInfo());
  CTransferOwner::OnFinished(request);
  // Read after the base handler runs, so the stored body is the buffer as that handler leaves it.
  finishedBodies.push_back(ResponseBuffer());
}

void TestOwner::OnReceiveBufferFull(HttpRequest& request) {
  ++drainCalls;
  CTransferOwner::OnReceiveBufferFull(request);
}

LRESULT CALLBACK TestOwner::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* owner = reinterpret_cast<TestOwner*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (owner) {
    if (message == WM_TIMER && wParam == kTransferTimerId) {
      // The timer message is consumed even when draining is off.
      if (owner->drainOnTimer) owner->TransferTimer();
      return 0;
    }
    if (message == kSuccessMessage || message == kFailureMessage) {
      owner->posted.push_back({message, wParam, lParam});
      return 0;
    }
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace nettest
