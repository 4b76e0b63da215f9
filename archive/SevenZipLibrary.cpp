/*
 * Finds the 7-Zip library image, maps it with MemoryModule and looks up its CreateObject export.
 * Load takes a test image when one was set, otherwise the packed "DLL" resource of the running
 * module, unpacked by UnpackImage.
 */
#include "archive/SevenZipLibrary.h"

#include <string>
#include <vector>

#include "common/PackedImage.h"
#include "common/InstallLog.h"

namespace {

// Test override read by Load; null means the resource is used.
const void* g_testImage = nullptr;
size_t g_testImageSize = 0;

}  // namespace

bool SevenZipLibraryImage(std::vector<unsigned char>* image) {
  image->clear();
  HMODULE self = ::GetModuleHandleW(nullptr);
  HRSRC resource = ::FindResourceW(self, MAKEINTRESOURCEW(kSevenZipLibraryResourceId), L"DLL");
  if (!resource) return false;
  HGLOBAL loaded = ::LoadResource(self, resource);
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  DWORD length = ::SizeofResource(self, resource);
  // A resource that cannot be locked or is empty counts as missing.
  if (!bytes || length == 0) return false;
  return UnpackImage(bytes, length, image);
}

void SetSevenZipImageForTesting(const void* data, size_t size) {
  g_testImage = data;
  // With null data the size is also reset, so Load falls back to the resource.
  g_testImageSize = data ? size : 0;
}

bool SevenZipLibrary::Load() {
  const void* image = g_testImage;
  size_t size = g_testImageSize;
  // The unpacked copy is only needed while the image is mapped: the module keeps its own.
  std::vector<unsigned char> carried;
  if (!image) {
    if (!SevenZipLibraryImage(&carried)) {
      LogDebug(L"7zip library resource not found or damaged");
      return false;
    }
    image = carried.data();
    size = carried.size();
  }
  std::wstring error;
  // The unpacked bytes in `carried` are freed after this call; the module keeps its own copy.
  module_ = MemoryModule::Load(image, size, &error);
  if (!module_) {
    LogDebug(L"7zip library not loaded: %s", error.c_str());
    return false;
  }
  createObject_ = reinterpret_cast<SevenZipCreateObject>(module_->GetExport("CreateObject"));
  return createObject_ != nullptr;
}
