// The install workers: one thread at a time runs the current step's setup (the archive and
// uninstall workers have modules of their own) and reports its end by posting WM_SETUP_DONE to
// the main window.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "common/UniqueHandle.h"
#include "manifest/InstallStep.h"
#include "system/HeldFile.h"

// What a worker takes with it: its own copies, so the main window may go on meanwhile.
struct WorkerStart {
  HWND window = nullptr;
  InstallStep step;
  std::wstring installFolder;  // the run's install folder
  bool installing = false;     // the main window is in its installing state
  // The step's file as its download step checked and held it; null when nothing holds it yet
  // (a local or cached-elsewhere file, a retried step): the worker holds it itself then.
  std::shared_ptr<HeldFile> held;
};

// Runs a prerequisite or product setup (InstallType other than 3).
DWORD WINAPI InstallThreadProc(void* param);

// Holds the step's file for its worker: takes `start.held` or opens a hold, and checks the MD5
// when the step has one and the hold has not been checked. Null, with the reason logged, when
// the file must not be used.
std::shared_ptr<HeldFile> HoldStepFile(const WorkerStart& start);

// Starts `proc` with its own heap copy of `start` (the thread frees it). Invalid on failure.
UniqueHandle StartWorkerThread(LPTHREAD_START_ROUTINE proc, const WorkerStart& start);

// The arguments of one setup run: the parameter text, plus the target folder for the one
// product whose setup takes it.
std::wstring SetupArguments(const InstallData& data, const std::wstring& parameter, const std::wstring& installFolder,
                            bool installing);
