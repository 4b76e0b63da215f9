// The products the user removed on the installation-settings screen, and the question the step
// builders ask of them. The screen fills this object; until it does, nothing is deselected.
#pragma once
#include <string>
#include <vector>

#include "manifest/InstallStep.h"

class ProductSelection {
 public:
  // While the screen parses the manifest for its own product list, nothing counts as removed.
  void setBuildingList(bool building) { building_ = building; }
  // The screen's choices: display names and uninstall ids the user removed, and the step list it
  // parsed to show the products.
  void setRemoved(std::vector<std::wstring> displayNames, std::vector<std::wstring> uninstallIds);
  void setScreenSteps(StepList steps) { screenSteps_ = std::move(steps); }
  void clear();
  const std::vector<std::wstring>& removedNames() const { return removedNames_; }

  // Download steps and setup items ask as non-main items; an archive's install step passes its
  // isMainItem. A sub-action follows its product: it is removed when a step of the screen's list
  // with the same display name has a removed uninstall id.
  bool isDeselected(const std::wstring& displayName, bool isMainItem) const;

 private:
  bool building_ = false;
  std::vector<std::wstring> removedNames_;
  std::vector<std::wstring> removedUninstallIds_;
  StepList screenSteps_;
};

// The run's selection (main thread only).
ProductSelection& CurrentProductSelection();
