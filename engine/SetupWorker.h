// The install workers: one thread at a time runs the current step's setup (or, later, its
// archive or uninstall) and reports its end by posting WM_SETUP_DONE to the main window.
#pragma once
#include <windows.h>

#include <string>

#include "common/UniqueHandle.h"
#include "manifest/InstallStep.h"

// What a worker takes with it: its own copies, so the main window may go on meanwhile.
struct WorkerStart {
  HWND window = nullptr;
  InstallStep step;
  std::wstring installFolder;  // the run's install folder
  bool installing = false;     // the main window is in its installing state
};

// Runs a prerequisite or product setup (InstallType other than 3).
DWORD WINAPI InstallThreadProc(void* param);

// Starts `proc` with its own heap copy of `start` (the thread frees it). Invalid on failure.
UniqueHandle StartWorkerThread(LPTHREAD_START_ROUTINE proc, const WorkerStart& start);

// The arguments of one setup run: the parameter text, plus the target folder for the one
// product whose setup takes it.
std::wstring SetupArguments(const InstallData& data, const std::wstring& parameter, const std::wstring& installFolder,
                            bool installing);
