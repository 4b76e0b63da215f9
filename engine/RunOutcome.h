// What became of each component of the run, for the result file an administrator's deployment
// reads (/result): the driver records the steps as they begin and end, the entry point writes
// the record with the run's exit code once the run is over.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "manifest/InstallStep.h"

// Outcome texts of a component, as the result file names them.
extern const char kOutcomeInstalled[];
extern const char kOutcomeAlreadyCurrent[];
extern const char kOutcomeRemoved[];
extern const char kOutcomeFailed[];
extern const char kOutcomeSkipped[];     // left out on purpose: deselected, excluded, not for this system
extern const char kOutcomeNotReached[];  // listed, never reached (the run gave up or ended first)

struct ComponentOutcome {
  std::wstring id;
  std::wstring displayName;
  std::wstring fileName;
  const char* outcome = kOutcomeNotReached;
  bool setupRan = false;
  int setupExitCode = 0;
  int64_t bytesDownloaded = 0;
  uint64_t firstTick = 0;  // 0: no step of it began
  uint64_t lastTick = 0;
  bool ended = false;  // its last step reported
};

class RunOutcomeRecord {
 public:
  // The components of a list the run will walk (a built list, hub commands): each is listed as
  // not reached until one of its steps begins.
  void List(const StepList& steps);
  // The components the manifest names and the list leaves out: already current or skipped.
  void ListLeftOut(const std::vector<LeftOutComponent>& leftOut);
  // A download, install or uninstall step begins (other steps are ignored).
  void StepBegins(const InstallStep& step, uint64_t tick);
  // A download step ended; `bytes` came over the network for it. `givenUp`: the run will not
  // try it again, so the component failed.
  void DownloadEnded(const InstallStep& step, int64_t bytes, bool givenUp, uint64_t tick);
  // An install or uninstall step's worker reported. `failed`: the run counts it as failed;
  // `foundCurrent`: the worker found the installed copy current and changed nothing.
  void SetupEnded(const InstallStep& step, int exitCode, bool failed, bool foundCurrent, uint64_t tick);

  const std::vector<ComponentOutcome>& components() const { return components_; }
  void Clear() { components_.clear(); }

 private:
  ComponentOutcome& Entry(const std::wstring& id, const std::wstring& displayName, const std::wstring& fileName);
  ComponentOutcome& Entry(const InstallStep& step);

  std::vector<ComponentOutcome> components_;
};

// The process's record.
RunOutcomeRecord& RunOutcome();

// The result document (UTF-8 JSON text): exit code, restart, duration and one entry per
// component. A component that began and never ended counts as failed.
std::string RunResultJson(int exitCode, bool restartNeeded, double durationSeconds,
                          const std::vector<ComponentOutcome>& components, uint64_t nowTick);
