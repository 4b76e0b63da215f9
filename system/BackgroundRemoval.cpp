#include "system/BackgroundRemoval.h"

#include <windows.h>
#include <process.h>

#include <memory>

namespace {

unsigned __stdcall RemovalThread(void* param) {
  std::unique_ptr<std::wstring> path(static_cast<std::wstring*>(param));
  RemoveFileClosingLast(*path);
  return 0;
}

}  // namespace

bool RemoveFileClosingLast(const std::wstring& path) {
  // Shares deleting, so that the deletion below goes through while it is open.
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) {
    // A read makes the handle this process's own descriptor of the file under Wine, whose
    // close is then the last one.
    char byte = 0;
    DWORD read = 0;
    ::ReadFile(file.get(), &byte, 1, &read, nullptr);
  }
  const bool deleted = ::DeleteFileW(path.c_str()) != FALSE;
  file.reset();
  return deleted;
}

BackgroundRemoval::~BackgroundRemoval() { Wait(); }

bool BackgroundRemoval::Start(const std::wstring& path) {
  Wait();
  auto* param = new std::wstring(path);
  thread_.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RemovalThread, param, 0, nullptr)));
  if (thread_) return true;
  delete param;
  RemoveFileClosingLast(path);
  return false;
}

bool BackgroundRemoval::Wait() {
  if (!thread_) return true;
  if (::WaitForSingleObject(thread_.get(), kWaitMs) != WAIT_OBJECT_0) return false;
  thread_.reset();
  return true;
}
