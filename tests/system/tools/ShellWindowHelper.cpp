// shell-window-helper.exe: plays the desktop shell for tests. Wine's own desktop never claims
// the shell window, so GetShellWindow() is NULL there; this program opens a top-level window,
// makes it the shell window and keeps it until it is closed (or 120 s have passed). Exit code
// 0 when it held the shell window, 2 when SetShellWindow refused.
#include <windows.h>

extern "C" __declspec(dllimport) BOOL WINAPI SetShellWindow(HWND window);

int wmain() {
  HWND window = ::CreateWindowExW(0, L"STATIC", L"tavo-test-shell", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                  nullptr, nullptr, nullptr);
  if (!window) return 3;
  if (!::SetShellWindow(window)) return 2;
  ::ShowWindow(window, SW_SHOWNOACTIVATE);
  ::SetTimer(nullptr, 0, 120000, nullptr);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) break;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
    if (!::IsWindow(window)) break;
  }
  return 0;
}
