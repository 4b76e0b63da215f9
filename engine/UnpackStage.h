// The folder a zip product is unpacked into before it is moved into place, and what a run that
// died while unpacking left of it. A stage lies beside the product's folder (or inside it, for a
// product without a single top folder) and is named after that folder, so that a later install
// or uninstall of the same product finds it and no other product's.
#pragma once
#include <string>

#include "common/UniqueHandle.h"

struct UnpackStage {
  std::wstring path;
  // Held while the run lives, removed by the system when it ends however it ends: a stage
  // whose lock is still held belongs to a run that is still unpacking.
  UniqueHandle lock;
};

// Makes a new, empty stage in `parent` for the product whose folder is `productFolder`. False
// when it cannot be made.
bool CreateUnpackStage(const std::wstring& parent, const std::wstring& productFolder, UnpackStage& stage);

// Deletes the stages in `parent` that belong to `productFolder` and no running installer holds,
// each one logged. Returns how many went.
int RemoveStaleUnpackStages(const std::wstring& parent, const std::wstring& productFolder);
