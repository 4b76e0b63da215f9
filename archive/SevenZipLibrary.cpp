#include "archive/SevenZipLibrary.h"

#include <string>

#include "common/InstallLog.h"

namespace {

const void* g_testImage = nullptr;
size_t g_testImageSize = 0;

}  // namespace

bool SevenZipLibraryImage(const void** data, size_t* size) {
  HMODULE self = ::GetModuleHandleW(nullptr);
  HRSRC resource = ::FindResourceW(self, MAKEINTRESOURCEW(kSevenZipLibraryResourceId), L"DLL");
  if (!resource) return false;
  HGLOBAL loaded = ::LoadResource(self, resource);
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  DWORD length = ::SizeofResource(self, resource);
  if (!bytes || length == 0) return false;
  *data = bytes;
  *size = length;
  return true;
}

void SetSevenZipImageForTesting(const void* data, size_t size) {
  g_testImage = data;
  g_testImageSize = data ? size : 0;
}

bool SevenZipLibrary::Load() {
  const void* image = g_testImage;
  size_t size = g_testImageSize;
  if (!image && !SevenZipLibraryImage(&image, &size)) {
    LogDebug(L"7zip library resource not found");
    return false;
  }
  std::wstring error;
  module_ = MemoryModule::Load(image, size, &error);
  if (!module_) {
    LogDebug(L"7zip library not loaded: %s", error.c_str());
    return false;
  }
  createObject_ = reinterpret_cast<SevenZipCreateObject>(module_->GetExport("CreateObject"));
  return createObject_ != nullptr;
}
