// The MD5 digest of a downloaded file, as 32 lower-case hexadecimal characters.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>

// The MD5 digest of bytes in memory, as 32 lower-case hexadecimal characters (narrow text, for
// key derivations). False when the digest could not be computed.
bool Md5Hex(const std::string& bytes, std::string& hex);

class FileMd5 {
 public:
  // Hashes the file at `path`. With `pumpMessages` the thread's pending window messages are
  // dispatched after every block, so that a window on this thread stays responsive. False, with
  // error() set and no digest, when the file cannot be read or hashed.
  bool HashFile(const std::wstring& path, bool pumpMessages);
  // Hashes the whole file behind `file` (an open handle with read access), from its first byte:
  // a caller that holds the file hashes exactly the bytes it holds.
  bool HashHandle(HANDLE file, bool pumpMessages);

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
