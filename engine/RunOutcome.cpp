/*
 * Keeps one process-wide record of what became of each component and renders it as the result
 * JSON. Steps map to entries by display name and file name, because a download and its install
 * step share those while either may lack an id. List and ListLeftOut seed entries, StepBegins,
 * DownloadEnded and SetupEnded update them with ticks, and RunResultJson counts an entry that
 * began but never ended as failed.
 */
#include "engine/RunOutcome.h"

#include <nlohmann/json.hpp>

#include "common/JsonText.h"
#include "common/TextConvert.h"

const char kOutcomeInstalled[] = "installed";
const char kOutcomeAlreadyCurrent[] = "already current";
const char kOutcomeRemoved[] = "removed";
const char kOutcomeFailed[] = "failed";
const char kOutcomeSkipped[] = "skipped";
const char kOutcomeNotReached[] = "not reached";

namespace {

bool IsDownload(StepType type) { return type == StepType::DownloadFile || type == StepType::DownloadPrerequisite; }

bool IsComponentStep(StepType type) { return IsDownload(type) || IsCountedInstallStep(type); }

// A component's download and install steps share its display name and file name; its id may
// be missing on either.
const std::wstring& StepDisplayName(const InstallStep& step) {
  return IsDownload(step.type) ? step.download_data.DisplayName : step.install_data.DisplayName;
}

const std::wstring& StepFileName(const InstallStep& step) {
  return IsDownload(step.type) ? step.download_data.Name : step.install_data.Name;
}

}  // namespace

RunOutcomeRecord& RunOutcome() {
  static RunOutcomeRecord record;
  return record;
}

ComponentOutcome& RunOutcomeRecord::Entry(const std::wstring& id, const std::wstring& displayName,
                                           const std::wstring& fileName) {
  // Matching ignores the id, so a step without one still finds its entry; the first non-empty id
  // seen fills in a blank one.
  for (ComponentOutcome& entry : components_) {
    if (entry.displayName == displayName && entry.fileName == fileName) {
      if (entry.id.empty()) entry.id = id;
      return entry;
    }
  }
  ComponentOutcome entry;
  entry.id = id;
  entry.displayName = displayName;
  entry.fileName = fileName;
  components_.push_back(std::move(entry));
  return components_.back();
}

ComponentOutcome& RunOutcomeRecord::Entry(const InstallStep& step) {
  // A step without an id falls back to its install data's uninstall id.
  return Entry(step.id.empty() ? step.install_data.uninstallId : step.id, StepDisplayName(step), StepFileName(step));
}

void RunOutcomeRecord::List(const StepList& steps) {
  for (const InstallStep& step : steps) {
    if (IsComponentStep(step.type)) Entry(step);
  }
}

void RunOutcomeRecord::ListLeftOut(const std::vector<LeftOutComponent>& leftOut) {
  for (const LeftOutComponent& left : leftOut) {
    ComponentOutcome& entry = Entry(left.id, left.displayName, left.fileName);
    // A list built again may leave out what an earlier round began: what happened stays.
    if (entry.firstTick == 0) entry.outcome = left.current ? kOutcomeAlreadyCurrent : kOutcomeSkipped;
  }
}

void RunOutcomeRecord::StepBegins(const InstallStep& step, uint64_t tick) {
  if (!IsComponentStep(step.type)) return;
  ComponentOutcome& entry = Entry(step);
  // A component is started afresh only when none of its steps had begun, or when a download begins
  // after the component ended. Otherwise, as for an install step after its download, firstTick
  // stays, so the reported seconds cover both steps.
  if (entry.firstTick == 0 || (entry.ended && IsDownload(step.type))) {
    // A hub command may install a component again: its second round is what the file tells.
    if (entry.ended) entry = ComponentOutcome{entry.id, entry.displayName, entry.fileName};
    entry.firstTick = tick;
  }
  entry.ended = false;
  entry.lastTick = tick;
}

void RunOutcomeRecord::DownloadEnded(const InstallStep& step, int64_t bytes, bool givenUp, uint64_t tick) {
  ComponentOutcome& entry = Entry(step);
  // Bytes from repeated tries add up, and a count of zero or less adds nothing. A download that
  // will be tried again leaves the outcome and the ended flag as they were.
  if (bytes > 0) entry.bytesDownloaded += bytes;
  entry.lastTick = tick;
  if (givenUp) {
    entry.outcome = kOutcomeFailed;
    entry.ended = true;
  }
}

void RunOutcomeRecord::SetupEnded(const InstallStep& step, int exitCode, bool failed, bool foundCurrent,
                                  uint64_t tick) {
  ComponentOutcome& entry = Entry(step);
  entry.lastTick = tick;
  entry.ended = true;
  // A step already present, or found current without failing, is reported as already current with
  // setupRan false, so the result shows no exit code for it.
  if (step.alreadyPresent || (foundCurrent && !failed)) {
    entry.outcome = kOutcomeAlreadyCurrent;
    return;
  }
  entry.setupRan = true;
  entry.setupExitCode = exitCode;
  if (failed) {
    entry.outcome = kOutcomeFailed;
  } else {
    entry.outcome = step.type == StepType::Uninstall ? kOutcomeRemoved : kOutcomeInstalled;
  }
}

std::string RunResultJson(int exitCode, bool restartNeeded, double durationSeconds,
                          const std::vector<ComponentOutcome>& components, uint64_t nowTick) {
  using json = nlohmann::json;
  json doc = json::object();
  doc["exitCode"] = exitCode;
  doc["restartNeeded"] = restartNeeded;
  // Rounds to milliseconds: 12.3456 s becomes 12346 / 1000 = 12.346.
  doc["durationSeconds"] = static_cast<double>(static_cast<int64_t>(durationSeconds * 1000.0 + 0.5)) / 1000.0;
  json list = json::array();
  for (const ComponentOutcome& c : components) {
    json entry = json::object();
    entry["id"] = WideToUtf8(c.id);
    entry["displayName"] = WideToUtf8(c.displayName);
    // A component whose step was under way when the run ended did not arrive.
    const bool cutShort = c.firstTick != 0 && !c.ended;
    entry["outcome"] = cutShort ? kOutcomeFailed : c.outcome;
    entry["setupExitCode"] = c.setupRan ? json(c.setupExitCode) : json(nullptr);
    entry["bytesDownloaded"] = c.bytesDownloaded;
    const uint64_t end = cutShort ? nowTick : c.lastTick;
    // Time runs from the first begin to the last report, or to nowTick when the component was cut
    // short; an end not after firstTick gives 0 seconds.
    const uint64_t ms = c.firstTick != 0 && end > c.firstTick ? end - c.firstTick : 0;
    entry["seconds"] = static_cast<double>(ms) / 1000.0;
    list.push_back(std::move(entry));
  }
  doc["components"] = std::move(list);
  return JsonTextOf(doc, 2);
}
