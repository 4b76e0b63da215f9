// The installation settings' choice of products: the run's selection made from the ones the
// user unticked.
#pragma once
#include <string>
#include <vector>

#include "manifest/InstallStep.h"

// The display names the run's selection leaves out (shown unticked).
const std::vector<std::wstring>& UntickedProducts();

// Makes `untickedNames` the run's selection: their uninstall ids are looked up in `steps` (the
// list the screen showed), so that a sub-action of a removed product goes with it. Logs the
// choice ("Installation Settings : ...").
void RecordProductChoice(const StepList& steps, bool custom, std::vector<std::wstring> untickedNames);
