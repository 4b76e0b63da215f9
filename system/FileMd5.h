// The MD5 digest of a downloaded file, as 32 lower-case hexadecimal characters.
#pragma once
#include <cstddef>
#include <string>

#include "system/Md5Stream.h"

class FileMd5 {
 public:
  // Hashes the file at `path`. With `pumpMessages` the thread's pending window messages are
  // dispatched after every block, so that a window on this thread stays responsive. False, with
  // error() set and no digest, when the file cannot be read or hashed. With a fresh `stream`
  // the file is hashed into it, so that the caller can feed it on with bytes that follow.
  bool HashFile(const std::wstring& path, bool pumpMessages, Md5Stream* stream = nullptr);

  // Empty until a hash finished.
  const std::wstring& digest() const { return digest_; }
  // The first error (at most 48 characters), empty when none.
  const std::wstring& error() const { return error_; }

  // Bytes read per block. Large blocks keep the digest the same and the reading fast.
  static constexpr size_t kBlockSize = 1 << 20;

 private:
  void Fail(const std::wstring& text);

  std::wstring digest_;
  std::wstring error_;
};
