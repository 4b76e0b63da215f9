/*
 * Turns the products the user unticked into the run's shared product selection.
 * RecordProductChoice logs the choice, maps each unticked display name to the uninstall ids of
 * matching steps, then replaces the selection; UntickedProducts reads the removed names back from
 * that same selection.
 */
#include "engine/ProductChoice.h"

#include <algorithm>

#include "common/InstallLog.h"
#include "manifest/ProductSelection.h"

namespace {

bool Contains(const std::vector<std::wstring>& list, const std::wstring& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

const std::vector<std::wstring>& UntickedProducts() { return CurrentProductSelection().removedNames(); }

void RecordProductChoice(const StepList& steps, bool custom, std::vector<std::wstring> untickedNames) {
  LogInfo(L"Installation Settings : %s", custom ? L"Custom Installation" : L"Full Installation");
  std::vector<std::wstring> uninstallIds;
  for (const std::wstring& name : untickedNames) {
    for (const InstallStep& step : steps) {
      // Several steps may share one uninstall id, and each id is kept only once; steps without an
      // id add nothing.
      if (step.install_data.DisplayName == name && !step.install_data.uninstallId.empty() &&
          !Contains(uninstallIds, step.install_data.uninstallId))
        uninstallIds.push_back(step.install_data.uninstallId);
    }
    LogInfo(L"Installation Settings : %s is unselected", name.c_str());
  }
  ProductSelection& selection = CurrentProductSelection();
  selection.clear();
  selection.setRemoved(std::move(untickedNames), std::move(uninstallIds));
  selection.setScreenSteps(steps);
}
