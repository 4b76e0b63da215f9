// The 7-Zip format library that travels inside the program as resource "DLL" 163, packed
// (common/PackedImage.h), and is unpacked and loaded in memory only; it is never written to disk.
#pragma once
#include <windows.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "archive/MemoryModule.h"

constexpr int kSevenZipLibraryResourceId = 163;

using SevenZipCreateObject = HRESULT(WINAPI*)(const GUID* classId, const GUID* interfaceId, void** object);

class SevenZipLibrary {
 public:
  // Loads the image and finds CreateObject. False (logged at Debug level) when either fails.
  bool Load();
  SevenZipCreateObject createObject() const { return createObject_; }

 private:
  std::unique_ptr<MemoryModule> module_;
  SevenZipCreateObject createObject_ = nullptr;
};

// The image as carried in this program's resources, unpacked. False when the resource is
// missing or damaged.
bool SevenZipLibraryImage(std::vector<unsigned char>* image);

// Makes Load use other image bytes (a damaged copy, for instance); null restores the resource.
void SetSevenZipImageForTesting(const void* data, size_t size);
