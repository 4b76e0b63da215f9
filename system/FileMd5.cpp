/*
 * Hashes a file block by block with MD5, either into a fresh stream of its own or into one the
 * caller passes in. Each HashFile call clears the previous digest and error first. Fail keeps only
 * the first error message and always drops the digest, so a digest is present only after a fully
 * successful run.
 */
#include "system/FileMd5.h"

#include <windows.h>

#include <memory>
#include <new>

#include "common/TextConvert.h"
#include "common/UniqueHandle.h"

namespace {

// Dispatches what is pending. A quit request is put back for the message loop, which must see it.
void PumpPendingMessages() {
  MSG msg;
  // A message loop calls GetMessage; this loop uses PeekMessage, so it never blocks when the queue
  // is empty.
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace

void FileMd5::Fail(const std::wstring& text) {
  // Later failures do not replace the first error message, which is cut to 48 characters.
  if (error_.empty()) error_ = text.substr(0, 48);
  digest_.clear();
}

bool FileMd5::HashFile(const std::wstring& path, bool pumpMessages, Md5Stream* stream) {
  digest_.clear();
  error_.clear();
  if (path.empty()) {
    Fail(L"Have not assign a file !");
    return false;
  }
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    Fail(FormatWide(L"Can not open the file [ %s ] !", path.c_str()));
    return false;
  }
  // The 1 MiB block comes from the heap, and an allocation failure is reported as an error instead
  // of throwing.
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kBlockSize]);
  if (!block) {
    Fail(L"The Memory is not enough !");
    return false;
  }
  Md5Stream local;
  Md5Stream& md5 = stream ? *stream : local;
  // A stream passed in by the caller must be valid and still empty; one that has already taken
  // bytes would produce the digest of more than this file.
  if (!md5.ok() || md5.bytes() != 0) {
    Fail(L"Have something wrong with MD5!");
    return false;
  }
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), block.get(), static_cast<DWORD>(kBlockSize), &read, nullptr)) {
      Fail(FormatWide(L"Can not read the file [ %s ] !", path.c_str()));
      return false;
    }
    // Zero bytes read is the end of the file. An empty file therefore goes straight to the digest
    // of no bytes.
    if (read == 0) break;
    if (!md5.Update(block.get(), read)) {
      Fail(L"Have something wrong with MD5!");
      return false;
    }
    if (pumpMessages) PumpPendingMessages();
  }
  std::wstring text = md5.Digest();
  if (text.empty()) {
    Fail(L"Have something wrong with MD5!");
    return false;
  }
  digest_ = text;
  return true;
}
