// Driving the installer's window from a test as a user does: waiting for a state, reading and
// clicking controls, finding and answering its popups.
#pragma once
#include <windows.h>

#include <functional>

#include "support/TestSupport.h"

namespace window_walk {

// True once `condition` holds, false after `timeoutMs`.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);
bool Visible(HWND window, int id);
bool Enabled(HWND window, int id);
// A click on the control `id` (posted, as the user's click arrives).
void Click(HWND window, int id);
// Answers a popup with one of its buttons (IDOK, IDCANCEL).
void Answer(HWND popup, int button);
// The installer's popup: a visible dialog with an OK button other than its main window; null
// when none came within `timeoutMs` or the program ended.
HWND WaitForPopup(const testing_support::RunningProgram& program, HWND main, DWORD timeoutMs);

}  // namespace window_walk
