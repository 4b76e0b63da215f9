/*
 * Test helpers that drive another process's window. WaitUntil polls a condition, and the control
 * helpers read state and post clicks. WaitForPopup reruns a top-level window enumeration inside
 * WaitUntil until MatchPopup reports a dialog of the program.
 */
#include "WindowWalk.h"

namespace window_walk {

namespace {

struct PopupSearch {
  DWORD pid;
  HWND main;
  HWND found;
};

// Skips other processes' windows, the main window, hidden windows and any window without an OK
// control. Returning FALSE stops EnumWindows at the first match.
BOOL CALLBACK MatchPopup(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<PopupSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->pid || window == search->main || !IsWindowVisible(window) || !GetDlgItem(window, IDOK))
    return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    // The unsigned subtraction keeps the elapsed time right across the tick counter's wrap.
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(50);
  }
  return true;
}

bool Visible(HWND window, int id) { return IsWindowVisible(GetDlgItem(window, id)) != FALSE; }
bool Enabled(HWND window, int id) { return IsWindowEnabled(GetDlgItem(window, id)) != FALSE; }
void Click(HWND window, int id) { PostMessageW(GetDlgItem(window, id), BM_CLICK, 0, 0); }
void Answer(HWND popup, int button) { PostMessageW(popup, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0); }

HWND WaitForPopup(const testing_support::RunningProgram& program, HWND main, DWORD timeoutMs) {
  PopupSearch search{program.pid(), main, nullptr};
  WaitUntil([&] {
    EnumWindows(MatchPopup, reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr || program.Ended();
  }, timeoutMs);
  return search.found;
}

}  // namespace window_walk
