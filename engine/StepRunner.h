// The run's step list and the dispatch of its front step. Lives on the main window's thread;
// every step handler ends by calling RunNextStep again.
#pragma once
#include <windows.h>

#include "manifest/InstallStep.h"

// The main-window message that starts a step of this type (0 for types that start nothing).
UINT MessageForStep(StepType type);

class StepRunner {
 public:
  // Replaces the list (a freshly built list, or the single step that a prompt leaves).
  void Replace(StepList steps);
  // A newly built list: replaces the list, logs every step and counts the install steps.
  void Adopt(StepList steps);
  // Hub commands add behind what is queued.
  void Append(const StepList& steps);
  void PutBackFront(const InstallStep& step) { steps_.push_front(step); }
  void Clear() { steps_.clear(); }

  // Dispatches the front step: posts its message to `window`. Returns false when nothing was
  // started (no window, or the list is empty: running is then cleared).
  bool RunNextStep(HWND window);
  // Handlers of steps that consume the front step call this first.
  InstallStep TakeFront();

  const StepList& steps() const { return steps_; }
  const InstallStep& current() const { return current_; }
  bool running() const { return running_; }
  int installStepTotal() const { return installStepTotal_; }
  // Position of the current install step: the total minus the install steps still queued.
  int installStepPosition() const { return installStepTotal_ - CountInstallSteps(steps_); }

 private:
  StepList steps_;
  InstallStep current_;
  bool running_ = false;
  int installStepTotal_ = 0;
};
