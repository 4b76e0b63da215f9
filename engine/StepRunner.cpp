/*
 * Maps step types to main-window messages and keeps the run's queue of steps. RunNextStep only
 * posts the front step's message and leaves that step queued; handlers that consume it call
 * TakeFront, and each handler calls RunNextStep again. Adopt sets the install-step total, Append
 * adds to it and Replace leaves it as it was.
 */
#include "engine/StepRunner.h"

#include "engine/WindowMessages.h"

UINT MessageForStep(StepType type) {
  switch (type) {
    case StepType::ShowErrorPage: return WM_STEP_SHOW_ERROR;
    case StepType::FetchManifest: return WM_STEP_FETCH_MANIFEST;
    case StepType::DownloadPrerequisite:
    case StepType::DownloadFile: return WM_STEP_DOWNLOAD;
    case StepType::SendReport: return WM_STEP_SEND_REPORT;
    case StepType::InstallPrerequisite:
    case StepType::InstallItem: return WM_STEP_INSTALL;
    case StepType::Finish: return WM_STEP_FINISH;
    case StepType::ManifestError: return WM_MANIFEST_ERROR;
    case StepType::Uninstall: return WM_STEP_UNINSTALL;
    case StepType::RestartInstaller: return WM_STEP_RESTART_INSTALLER;
    // Types without a message here map to 0, which RunNextStep treats as a step that cannot run.
    default: return 0;
  }
}

void StepRunner::Replace(StepList steps) { steps_ = std::move(steps); }

void StepRunner::Adopt(StepList steps) {
  steps_ = std::move(steps);
  LogStepList(steps_);
  installStepTotal_ = CountInstallSteps(steps_);
}

void StepRunner::Append(const StepList& steps) {
  steps_.insert(steps_.end(), steps.begin(), steps.end());
  // Hub commands grow the run: the "(n/total)" text counts what they added.
  installStepTotal_ += CountInstallSteps(steps);
}

bool StepRunner::RunNextStep(HWND window) {
  // Without a live window the message would go nowhere; running_ keeps its value.
  if (!window || !::IsWindow(window)) return false;
  if (steps_.empty()) {
    running_ = false;
    return false;
  }
  running_ = true;
  current_ = steps_.front();
  LogCurrentStep(current_);
  UINT message = MessageForStep(current_.type);
  if (message == 0) {
    // A step of no known type cannot run; drop it rather than stall the run.
    steps_.pop_front();
    return RunNextStep(window);
  }
  ::PostMessageW(window, message, 0, 0);
  return true;
}

InstallStep StepRunner::TakeFront() {
  // On an empty list current_ comes back unchanged: the step last dispatched or taken.
  if (!steps_.empty()) {
    current_ = steps_.front();
    steps_.pop_front();
  }
  return current_;
}
