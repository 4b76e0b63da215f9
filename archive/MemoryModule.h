// A 32-bit DLL image loaded from memory: the image never exists as a file, so it cannot be
// swapped on disk or left behind. Only what a self-contained library needs is supported:
// sections, base relocations, imports by name or ordinal, TLS callbacks, the entry point and
// exports by name. Every offset in the image is checked before it is used.
#pragma once
#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class MemoryModule {
 public:
  // Maps and initialises the image (DllMain is called with DLL_PROCESS_ATTACH).
  // Null on failure; `error` then says why.
  static std::unique_ptr<MemoryModule> Load(const void* image, size_t size, std::wstring* error);

  // Calls DllMain with DLL_PROCESS_DETACH and releases the memory and the imported modules.
  ~MemoryModule();
  MemoryModule(const MemoryModule&) = delete;
  MemoryModule& operator=(const MemoryModule&) = delete;

  // The address of an export; null when the name is not exported (or is forwarded elsewhere).
  FARPROC GetExport(const char* name) const;
  const unsigned char* base() const { return base_; }

 private:
  MemoryModule() = default;
  bool Map(const unsigned char* image, size_t size, std::wstring* error);
  bool Relocate(std::wstring* error);
  bool ResolveImports(std::wstring* error);
  bool ProtectSections(std::wstring* error);
  bool Initialise(std::wstring* error);
  void NotifyTls(DWORD reason);

  // Pointer to `length` bytes at `rva`, or null when they do not lie inside the image.
  unsigned char* At(DWORD rva, DWORD length) const;
  // The NUL-terminated text at `rva`, or null when it runs past the image.
  const char* TextAt(DWORD rva) const;
  const IMAGE_DATA_DIRECTORY& Directory(int index) const;

  unsigned char* base_ = nullptr;
  DWORD imageSize_ = 0;
  IMAGE_NT_HEADERS32* headers_ = nullptr;
  std::vector<HMODULE> imports_;
  bool attached_ = false;
};
