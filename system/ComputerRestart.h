// Restarting Windows after a setup asked for it and the user agreed.
#pragma once
#include <windows.h>

#include <functional>

// Enables the shutdown privilege and asks for a reboot (planned, application: installation).
// Gives up silently when the privilege cannot be had.
void RestartComputer();

// Replaces ExitWindowsEx (flags, reason) for tests: a real reboot would end the test session.
// An empty function restores it.
void SetRebootCallForTesting(std::function<BOOL(UINT flags, DWORD reason)> call);
