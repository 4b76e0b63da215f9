// Action texts: the short descriptions of what to install or uninstall that come after
// "/install" or "/uninstall" on the command line and in the hub's install-one and uninstall
// commands. They name items with the keys of a manifest section.
#pragma once
#include <string>
#include <vector>

#include "manifest/InstallStep.h"
#include "manifest/StepBuildContext.h"

enum class ActionMode { Install, Uninstall };

// Install: a JSON object (one item) or array of objects (one item each). Uninstall: "all",
// "allVL", a JSON object with "uninstallid" or "installfolder", or a plain uninstall id.
std::vector<ManifestItem> ParseActionText(ActionMode mode, const std::wstring& text);

// The steps of an install action text; may set launchId and launchFile of `header`.
StepList ActionSteps(const std::wstring& text, const StepBuildContext& context, ManifestHeader& header);

// The uninstall id registered for a folder: the data of the first value of the main bookkeeping
// key whose name is the folder or one of its parents, compared case-insensitively, "/" read as
// "\". Empty when none.
std::wstring UninstallIdForFolder(const std::wstring& folder);

extern const wchar_t kMainBookkeepingKey[];
extern const wchar_t kVlBookkeepingKey[];
