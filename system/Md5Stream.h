// An MD5 digest fed piece by piece, so that bytes can be hashed while they are written rather
// than read back afterwards.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

class Md5Stream {
 public:
  Md5Stream();
  ~Md5Stream();
  Md5Stream(const Md5Stream&) = delete;
  Md5Stream& operator=(const Md5Stream&) = delete;

  // False once anything failed; the stream then never yields a digest.
  bool ok() const { return context_ != nullptr; }
  bool Update(const void* data, size_t size);
  // The digest of every byte fed so far, as 32 lower-case hexadecimal characters; the stream
  // can be fed on afterwards. Empty when the stream failed.
  std::wstring Digest() const;
  // How many bytes were fed.
  uint64_t bytes() const { return bytes_; }

 private:
  void Fail();

  evp_md_ctx_st* context_ = nullptr;
  uint64_t bytes_ = 0;
};
