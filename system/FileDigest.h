// The digest of a file (MD5 for downloaded components, SHA-256 for the installer's own update
// archive), as lower-case hexadecimal text, computed with OpenSSL's EVP interface.
#pragma once
#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>

enum class DigestAlgorithm { Md5, Sha256 };

// Whether `text` is 64 hexadecimal digits (either case): the only form a SHA-256 is given in.
bool IsSha256Text(const std::wstring& text);

// One digest of bytes that come in pieces; every MD5 and SHA-256 of a file goes through it.
class DigestStream {
 public:
  explicit DigestStream(DigestAlgorithm algorithm);
  ~DigestStream();
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;

  // False once the digest failed (it then stays failed).
  bool ok() const { return ok_; }
  bool Add(const void* data, size_t size);
  // The digest as lower-case hexadecimal text; empty when it failed. Ends the stream.
  std::wstring Finish();

 private:
  void* context_ = nullptr;
  unsigned int length_;
  bool ok_ = false;
};

// The MD5 digest of bytes in memory, as 32 lower-case hexadecimal characters (narrow text, for
// key derivations). False when the digest could not be computed.
bool Md5Hex(const std::string& bytes, std::string& hex);

// Dispatches the thread's pending window messages, so that a window on a thread busy reading
// a large file stays responsive.
void PumpPendingMessages();

// `length` digest bytes as lower-case hexadecimal text.
std::wstring DigestHex(const unsigned char* digest, size_t length);

enum class BlockReadResult { Done, ReadFailed, NoMemory, Refused };

// Reads `file` from its start to its end in blocks of FileDigest::kBlockSize and hands each
// block to `consume`, which returns false to stop (Refused). With `pumpMessages` the thread's
// pending window messages are dispatched after every block.
BlockReadResult ReadFileBlocks(HANDLE file, bool pumpMessages,
                               const std::function<bool(const unsigned char*, size_t)>& consume);

class FileDigest {
 public:
  explicit FileDigest(DigestAlgorithm algorithm) : algorithm_(algorithm) {}

  // Hashes the file at `path`. With `pumpMessages` the thread's pending window messages are
  // dispatched after every block, so that a window on this thread stays responsive. False, with
  // error() set and no digest, when the file cannot be read or hashed.
  bool HashFile(const std::wstring& path, bool pumpMessages);
  // Hashes an open file from its start; the caller keeps the handle, for instance one that
  // denies writers until the checked file has been used. `name` only goes into error().
  bool HashOpenFile(HANDLE file, const std::wstring& name, bool pumpMessages);

  // Empty until a hash finished.
  const std::wstring& digest() const { return digest_; }
  // The first error (at most 48 characters), empty when none.
  const std::wstring& error() const { return error_; }

  // Bytes read per block. Large blocks keep the digest the same and the reading fast.
  static constexpr size_t kBlockSize = 1 << 20;

 private:
  void Fail(const std::wstring& text);

  DigestAlgorithm algorithm_;
  std::wstring digest_;
  std::wstring error_;
};

// The MD5 digest of a downloaded file, as 32 lower-case hexadecimal characters.
class FileMd5 : public FileDigest {
 public:
  FileMd5() : FileDigest(DigestAlgorithm::Md5) {}
};
