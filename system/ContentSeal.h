// A keyed seal over a stream of bytes: a Poly1305 tag (ChaCha20-Poly1305 with the bytes as its
// authenticated data) under a random key that never leaves the process. Two byte streams with
// the same seal under one key are the same bytes, unless someone who cannot see the key guessed
// a collision (about 2^-80 for a gigabyte). It costs a fraction of a digest, so a file whose
// bytes were digested while they were written can be recognised again without a second digest.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

struct SealKey {
  unsigned char key[32] = {};
  unsigned char nonce[12] = {};
};

struct SealTag {
  unsigned char bytes[16] = {};
};

// True when `key` is a fresh random key (from the system's generator).
bool NewSealKey(SealKey& key);

// Long streams are sealed in segments of this size, each under its own nonce, so that a file
// can be checked against its seals on several threads at once.
constexpr uint64_t kSealSegmentBytes = 64ull << 20;
// The key of segment `index`: the same key, the nonce counted on by the index.
SealKey SegmentSealKey(const SealKey& key, uint64_t index);

bool SameSealTag(const SealTag& a, const SealTag& b);

class ContentSeal {
 public:
  ContentSeal();
  ~ContentSeal();
  ContentSeal(const ContentSeal&) = delete;
  ContentSeal& operator=(const ContentSeal&) = delete;

  bool Begin(const SealKey& key);
  // False when sealing failed; the seal is then unusable until the next Begin.
  bool Add(const void* data, size_t size);
  bool Finish(SealTag& tag);
  uint64_t bytes() const { return bytes_; }

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  uint64_t bytes_ = 0;
  bool ok_ = false;
};
