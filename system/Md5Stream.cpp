/*
 * Wraps an OpenSSL EVP digest context set to MD5: Update feeds bytes and counts them, and Digest
 * finishes a copy and formats it as hex. Any failure frees the context through Fail, and every
 * later call tests for the null context left behind.
 */
#include "system/Md5Stream.h"

#include <openssl/evp.h>

Md5Stream::Md5Stream() : context_(EVP_MD_CTX_new()) {
  if (context_ && EVP_DigestInit_ex(context_, EVP_md5(), nullptr) != 1) Fail();
}

Md5Stream::~Md5Stream() { Fail(); }

void Md5Stream::Fail() {
  EVP_MD_CTX_free(context_);
  context_ = nullptr;
}

bool Md5Stream::Update(const void* data, size_t size) {
  if (!context_) return false;
  // Empty input is accepted without touching the context or the count.
  if (size == 0) return true;
  if (EVP_DigestUpdate(context_, data, size) != 1) {
    Fail();
    return false;
  }
  bytes_ += size;
  return true;
}

std::wstring Md5Stream::Digest() const {
  if (!context_) return {};
  // Finishing consumes a context: finish a copy, so that the stream itself goes on.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool done = copy && EVP_MD_CTX_copy_ex(copy, context_) == 1 && EVP_DigestFinal_ex(copy, md, &length) == 1 &&
              length == 16;
  EVP_MD_CTX_free(copy);
  if (!done) return {};
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring text(32, L'0');
  // The high nibble comes first: a byte 0xa5 becomes "a5".
  for (unsigned i = 0; i < 16; ++i) {
    text[2 * i] = kHex[md[i] >> 4];
    text[2 * i + 1] = kHex[md[i] & 15];
  }
  return text;
}
