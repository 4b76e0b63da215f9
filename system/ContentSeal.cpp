/*
 * Seals bytes with OpenSSL's ChaCha20-Poly1305, passing them only as additional authenticated data
 * so that the Poly1305 tag alone describes them, under keys drawn from the system generator
 * through BCrypt. A seal runs Begin, any number of Add, then Finish. Finish leaves it failed until
 * the next Begin, which reinitialises the cipher context it keeps.
 */
#include "system/ContentSeal.h"

#include <windows.h>
#include <bcrypt.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

struct ContentSeal::Context {
  EVP_CIPHER_CTX* cipher = nullptr;
  ~Context() { EVP_CIPHER_CTX_free(cipher); }
};

bool NewSealKey(SealKey& key) {
  return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&key), sizeof(key),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

SealKey SegmentSealKey(const SealKey& key, uint64_t index) {
  SealKey segment = key;
  // The index's eight bytes, lowest first, are XORed into the first eight nonce bytes: index 1
  // flips the low bit of nonce[0], index 256 that of nonce[1], so each segment under one key gets
  // its own nonce.
  for (int i = 0; i < 8; ++i) segment.nonce[i] ^= static_cast<unsigned char>(index >> (8 * i));
  return segment;
}

bool SameSealTag(const SealTag& a, const SealTag& b) {
  // CRYPTO_memcmp takes the same time wherever the tags differ.
  return CRYPTO_memcmp(a.bytes, b.bytes, sizeof(a.bytes)) == 0;
}

ContentSeal::ContentSeal() : context_(new Context) {}

ContentSeal::~ContentSeal() = default;

bool ContentSeal::Begin(const SealKey& key) {
  bytes_ = 0;
  ok_ = false;
  if (!context_->cipher) context_->cipher = EVP_CIPHER_CTX_new();
  if (!context_->cipher) return false;
  ok_ = EVP_EncryptInit_ex(context_->cipher, EVP_chacha20_poly1305(), nullptr, key.key, key.nonce) == 1;
  return ok_;
}

bool ContentSeal::Add(const void* data, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // The bytes go in as authenticated data only: nothing is encrypted, only the tag is made.
  while (ok_ && size > 0) {
    // Pieces are capped at 2^28 bytes because EVP_EncryptUpdate takes an int length: 600 MiB goes
    // in as 256, 256 and 88 MiB.
    const int piece = static_cast<int>(size < (1u << 28) ? size : (1u << 28));
    int written = 0;
    ok_ = EVP_EncryptUpdate(context_->cipher, nullptr, &written, bytes, piece) == 1;
    bytes += piece;
    size -= static_cast<size_t>(piece);
    bytes_ += static_cast<uint64_t>(piece);
  }
  return ok_;
}

bool ContentSeal::Finish(SealTag& tag) {
  if (!ok_) return false;
  // Receives no output, since nothing was encrypted; only the tag is read afterwards.
  unsigned char none[16];
  int written = 0;
  ok_ = EVP_EncryptFinal_ex(context_->cipher, none, &written) == 1 &&
        EVP_CIPHER_CTX_ctrl(context_->cipher, EVP_CTRL_AEAD_GET_TAG, sizeof(tag.bytes), tag.bytes) == 1;
  const bool done = ok_;
  ok_ = false;
  return done;
}
