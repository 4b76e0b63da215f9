// RAII owners for the platform's handles. Each owner closes its handle exactly once, in its
// destructor or on reset(); nothing in the program calls CloseHandle/RegCloseKey by hand.
#pragma once
#include <windows.h>
#include <objbase.h>
#include <utility>

// Owns one handle and closes it through Traits::Close. A Traits type supplies Type, Invalid(),
// IsValid() and Close(). The owner is move-only, so copying cannot produce two owners of one
// value.
template <typename Traits>
class UniqueResource {
 public:
  using Type = typename Traits::Type;
  UniqueResource() = default;
  explicit UniqueResource(Type value) : value_(value) {}
  ~UniqueResource() { reset(); }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  // The source is left holding Traits::Invalid(), so its destructor closes nothing.
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    // The self-move check keeps the object from closing the handle it is about to keep.
    if (this != &other) reset(other.release());
    return *this;
  }

  Type get() const { return value_; }
  bool valid() const { return Traits::IsValid(value_); }
  explicit operator bool() const { return valid(); }
  // Hands the handle to the caller, who must close it; this object then holds the invalid value.
  Type release() { return std::exchange(value_, Traits::Invalid()); }
  // The old handle is closed before the new one is stored; an invalid one is never passed to
  // Close.
  void reset(Type value = Traits::Invalid()) {
    if (Traits::IsValid(value_)) Traits::Close(value_);
    value_ = value;
  }
  // For out-parameters of creating calls: releases what is held and hands out the slot.
  Type* receive() {
    // Closing first means a creating call that writes into the slot cannot leak the previous
    // handle.
    reset();
    return &value_;
  }

 private:
  Type value_ = Traits::Invalid();
};

struct KernelHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  // Both values count as invalid because the platform's kernel calls report failure with either
  // null or INVALID_HANDLE_VALUE, depending on the call.
  static bool IsValid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::CloseHandle(h); }
};
struct RegKeyTraits {
  using Type = HKEY;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) { ::RegCloseKey(h); }
};
struct FindHandleTraits {
  using Type = HANDLE;
  // FindFirstFile reports failure with INVALID_HANDLE_VALUE, so that is the empty state here.
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::FindClose(h); }
};
struct ModuleTraits {
  using Type = HMODULE;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) { ::FreeLibrary(h); }
};
struct LocalMemTraits {
  using Type = HLOCAL;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) { ::LocalFree(h); }
};
struct WindowTraits {
  using Type = HWND;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) { ::DestroyWindow(h); }
};

using UniqueHandle = UniqueResource<KernelHandleTraits>;   // CreateFile, processes, threads, events, mutexes
using UniqueRegKey = UniqueResource<RegKeyTraits>;
using UniqueFindHandle = UniqueResource<FindHandleTraits>;
using UniqueModule = UniqueResource<ModuleTraits>;
using UniqueLocalMem = UniqueResource<LocalMemTraits>;
using UniqueWindow = UniqueResource<WindowTraits>;  // windows this thread made (DestroyWindow)

// Owner of one COM interface pointer.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** receive() {
    reset();
    return &p_;
  }
  void** receiveVoid() { return reinterpret_cast<void**>(receive()); }
  void reset() {
    // Release is called exactly once per owned pointer, and p_ is cleared so a second reset does
    // nothing.
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// Initialises COM for the current thread for the life of the object.
class ScopedCom {
 public:
  // The result is kept because a failed CoInitializeEx (for instance with another apartment model
  // already set) must not be balanced by CoUninitialize.
  explicit ScopedCom(DWORD model = COINIT_APARTMENTTHREADED) : hr_(::CoInitializeEx(nullptr, model)) {}
  ~ScopedCom() {
    // SUCCEEDED also covers S_FALSE (COM already initialised on this thread), which still needs
    // its matching CoUninitialize.
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ScopedCom(const ScopedCom&) = delete;
  ScopedCom& operator=(const ScopedCom&) = delete;
  bool ok() const { return SUCCEEDED(hr_); }

 private:
  HRESULT hr_;
};
