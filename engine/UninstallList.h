// Turns an uninstall target (command line or hub command) into Uninstall steps.
#pragma once
#include <string>

#include "manifest/InstallStep.h"

// One Uninstall step per item with an "uninstallid"; outside daemon mode a Finish step closes
// the list. An item without an id makes the list a single ManifestError step, except in a
// silent run, which skips the item.
StepList UninstallSteps(const std::wstring& target, bool silent, bool daemon);
