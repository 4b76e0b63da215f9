/*
 * Keeps the screen's removed display names, removed uninstall ids and parsed step list in one
 * object, reached through CurrentProductSelection. isDeselected matches names exactly and falls
 * back to the screen's steps for items that are not main items.
 */
#include "manifest/ProductSelection.h"

#include <algorithm>

namespace {

bool ListHas(const std::vector<std::wstring>& list, const std::wstring& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

void ProductSelection::setRemoved(std::vector<std::wstring> displayNames, std::vector<std::wstring> uninstallIds) {
  // Replaces both lists rather than adding to them.
  removedNames_ = std::move(displayNames);
  removedUninstallIds_ = std::move(uninstallIds);
}

void ProductSelection::clear() {
  // Also ends building mode, so a later setBuildingList(true) is needed to suppress answers again.
  building_ = false;
  removedNames_.clear();
  removedUninstallIds_.clear();
  screenSteps_.clear();
}

bool ProductSelection::isDeselected(const std::wstring& displayName, bool isMainItem) const {
  // With no removed names, removed uninstall ids alone deselect nothing.
  if (building_ || displayName.empty() || removedNames_.empty()) return false;
  if (ListHas(removedNames_, displayName)) return true;
  if (isMainItem) return false;
  for (const InstallStep& step : screenSteps_) {
    if (step.install_data.DisplayName == displayName && ListHas(removedUninstallIds_, step.install_data.uninstallId)) {
      return true;
    }
  }
  return false;
}

ProductSelection& CurrentProductSelection() {
  // Created on first call and shared by every caller afterwards.
  static ProductSelection selection;
  return selection;
}
