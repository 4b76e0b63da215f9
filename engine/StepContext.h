// What a step that works through transfers (the manifest fetch, a component download) may ask of
// the run it belongs to, and what it reports back when its work is over. The driver implements
// the context and alone decides what follows a result: the next step, a retry, or giving up.
#pragma once
#include <cstdint>
#include <string>

#include "manifest/InstallStep.h"

class HeldFileShelf;
class InstallView;

class StepContext {
 public:
  virtual ~StepContext() = default;
  virtual InstallView& view() = 0;
  // Daemon mode: a hub event about the step `id`.
  virtual void NotifyStep(int event, const std::wstring& id, int progress) = 0;
  // Checked files waiting for the install step that uses them.
  virtual HeldFileShelf& heldFiles() = 0;
  // The step under way.
  virtual const InstallStep& currentStep() const = 0;
  // The "(n/total)" position of the next install step, and the total.
  virtual int nextInstallPosition() const = 0;
  virtual int installStepTotal() const = 0;
  // The manifest file the run (or the installation settings) will parse.
  virtual void setManifestPath(const std::wstring& path) = 0;
};

// A step's report when its work is over.
struct StepResult {
  enum class Kind { Next, Failed };
  Kind kind = Kind::Next;
  // Next: the file's digest was checked (the shared retry counter starts again).
  bool validated = false;
  // Failed: the bytes arrived but failed their check (else the transfer failed).
  bool unusable = false;
  int httpStatus = 0;  // 0 when none
  int reason = 0;      // TransferFailure, 0 when no transfer tells
  int64_t bytes = 0;   // bytes this step's transfer received (0: the file was already there)

  static StepResult Next(bool validated) {
    StepResult result;
    result.validated = validated;
    return result;
  }
  static StepResult Failed(bool unusable, int httpStatus = 0, int reason = 0) {
    StepResult result;
    result.kind = Kind::Failed;
    result.unusable = unusable;
    result.httpStatus = httpStatus;
    result.reason = reason;
    return result;
  }
};
