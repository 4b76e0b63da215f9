/*
 * Computes MD5 and SHA-256 digests through OpenSSL's EVP contexts. DigestStream wraps one context
 * fed in pieces. ReadFileBlocks reads an open handle from offset zero in 1 MiB blocks into a
 * callback. FileDigest joins the two, either opening a path itself or taking a caller's handle,
 * and on failure keeps the first error and no digest. Md5Hex covers bytes already in memory.
 */
#include "system/FileDigest.h"

#include <windows.h>

#include <memory>
#include <new>

#include <openssl/evp.h>

#include "common/TextConvert.h"
#include "common/UniqueHandle.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

bool Md5Hex(const std::string& bytes, std::string& hex) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Any length but 16 counts as failure, so all 32 output characters are always written.
  if (EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_md5(), nullptr) != 1 || length != 16) return false;
  hex.assign(32, '0');
  for (unsigned i = 0; i < 16; ++i) {
    // High nibble first: the byte 0xA5 becomes "a5".
    hex[2 * i] = kHexDigits[md[i] >> 4];
    hex[2 * i + 1] = kHexDigits[md[i] & 15];
  }
  return true;
}

bool IsSha256Text(const std::wstring& text) {
  if (text.size() != 64) return false;
  for (wchar_t c : text) {
    bool hex = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
    if (!hex) return false;
  }
  return true;
}

DigestStream::DigestStream(DigestAlgorithm algorithm)
    : length_(algorithm == DigestAlgorithm::Md5 ? 16u : 32u) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  context_ = context;
  // ok_ stays false when allocation or initialisation fails; the destructor frees whatever context
  // was allocated.
  ok_ = context &&
        EVP_DigestInit_ex(context, algorithm == DigestAlgorithm::Md5 ? EVP_md5() : EVP_sha256(), nullptr) == 1;
}

DigestStream::~DigestStream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

bool DigestStream::Add(const void* data, size_t size) {
  if (ok_) ok_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size) == 1;
  return ok_;
}

std::wstring DigestStream::Finish() {
  if (!ok_) return {};
  // The stream is spent from here on, so a later Add returns false and a later Finish returns
  // empty.
  ok_ = false;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), md, &length) != 1 || length != length_) return {};
  return DigestHex(md, length);
}

void FileDigest::Fail(const std::wstring& text) {
  // Only the first error is kept, cut to 48 characters; the digest is cleared on every failure.
  if (error_.empty()) error_ = text.substr(0, 48);
  digest_.clear();
}

bool FileDigest::HashFile(const std::wstring& path, bool pumpMessages) {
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
  return HashOpenFile(file.get(), path, pumpMessages);
}

bool FileDigest::HashOpenFile(HANDLE file, const std::wstring& name, bool pumpMessages) {
  digest_.clear();
  error_.clear();
  const wchar_t* const broken =
      algorithm_ == DigestAlgorithm::Md5 ? L"Have something wrong with MD5!" : L"Have something wrong with SHA-256!";
  DigestStream stream(algorithm_);
  if (!stream.ok()) {
    Fail(broken);
    return false;
  }
  const BlockReadResult read = ReadFileBlocks(
      file, pumpMessages, [&stream](const unsigned char* data, size_t size) { return stream.Add(data, size); });
  if (read == BlockReadResult::NoMemory) {
    Fail(L"The Memory is not enough !");
    return false;
  }
  if (read != BlockReadResult::Done) {
    // A block refused while the stream has failed is reported as a digest fault; a failed read
    // with a sound stream is reported as a read error.
    Fail(stream.ok() ? FormatWide(L"Can not read the file [ %s ] !", name.c_str()) : std::wstring(broken));
    return false;
  }
  digest_ = stream.Finish();
  if (digest_.empty()) {
    Fail(broken);
    return false;
  }
  return true;
}

void PumpPendingMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // A quit request is put back for the message loop, which must see it.
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      // Returns right after reposting; looping on would make PeekMessage take the reposted WM_QUIT
      // again, endlessly.
      return;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

std::wstring DigestHex(const unsigned char* digest, size_t length) {
  std::wstring text(2 * length, L'0');
  for (size_t i = 0; i < length; ++i) {
    text[2 * i] = static_cast<wchar_t>(kHexDigits[digest[i] >> 4]);
    text[2 * i + 1] = static_cast<wchar_t>(kHexDigits[digest[i] & 15]);
  }
  return text;
}

BlockReadResult ReadFileBlocks(HANDLE file, bool pumpMessages,
                               const std::function<bool(const unsigned char*, size_t)>& consume) {
  LARGE_INTEGER start{};
  // Rewinds first, so the whole file is read whatever the handle's position; on Done the handle is
  // left at the file's end.
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return BlockReadResult::ReadFailed;
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[FileDigest::kBlockSize]);
  if (!block) return BlockReadResult::NoMemory;
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file, block.get(), static_cast<DWORD>(FileDigest::kBlockSize), &read, nullptr))
      return BlockReadResult::ReadFailed;
    // A zero-byte read is the end of the file: an empty file gives Done without consume ever being
    // called.
    if (read == 0) return BlockReadResult::Done;
    // The last block may be shorter than kBlockSize; consume gets only the `read` bytes.
    if (!consume(block.get(), read)) return BlockReadResult::Refused;
    if (pumpMessages) PumpPendingMessages();
  }
}
