/*
 * Builds one Uninstall step for each item that ParseActionText yields for an uninstall target,
 * each step keyed by the item's uninstallid.
 */
#include "engine/UninstallList.h"

#include "common/InstallLog.h"
#include "manifest/ActionText.h"
#include "manifest/ManifestParser.h"

StepList UninstallSteps(const std::wstring& target, bool silent, bool daemon) {
  StepList steps;
  for (const ManifestItem& item : ParseActionText(ActionMode::Uninstall, target)) {
    auto uninstallId = item.find(L"uninstallid");
    if (uninstallId == item.end() || uninstallId->second.empty()) {
      // A silent run skips such an item; otherwise the whole result becomes the manifest-error
      // list, and the steps already built are dropped.
      if (silent) continue;
      LogError(L"essencial elements uninstallid missing");
      return ManifestErrorList();
    }
    InstallStep step;
    step.type = StepType::Uninstall;
    auto id = item.find(L"id");
    if (id != item.end()) step.id = id->second;
    step.install_data.uninstallId = uninstallId->second;
    // The id also serves as the display name, since no other name is read here.
    step.install_data.DisplayName = uninstallId->second;
    step.install_data.progressPeriodMs = 200;
    steps.push_back(step);
  }
  if (!daemon) {
    InstallStep finish;
    finish.type = StepType::Finish;
    steps.push_back(finish);
  }
  return steps;
}
