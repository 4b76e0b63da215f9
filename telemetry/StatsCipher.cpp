/*
 * Encrypts usage records with AES-256-CBC. The key and vector come from MD5 digests of the secret,
 * and the record is zero-padded to 16-byte blocks before EVP adds its own padding block.
 * Base64Encode turns the resulting bytes into text for sending.
 */
#include "telemetry/StatsCipher.h"

#include <openssl/evp.h>

#include <memory>

#include "common/InstallLog.h"
#include "system/FileMd5.h"
#include "telemetry/StatsSecret.h"

namespace {

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

constexpr char kSecret[] = TAVO_STATS_SECRET;
// sizeof counts the terminating zero, so 37 means 36 characters.
static_assert(sizeof(kSecret) == 37, "the statistics secret has 36 characters");

}  // namespace

bool DeriveStatsKey(std::string& key, std::string& iv) {
  std::string keyHex, ivHex;
  // The secret is hashed without its terminator, and the second digest is taken over the hex text
  // of the first.
  if (!Md5Hex(std::string(kSecret, sizeof(kSecret) - 1), keyHex) || !Md5Hex(keyHex, ivHex)) return false;
  key = keyHex;
  // The 32 hex characters form the 32-byte AES-256 key, and the first 16 characters of the second
  // digest form the 16-byte vector.
  iv = ivHex.substr(0, 16);
  return true;
}

std::string ZeroPadded(const std::string& record) {
  std::string padded = record;
  // Examples: 20 bytes get 12 zeros and become 32; 32 bytes stay 32; an empty record stays empty.
  if (padded.size() % 16 != 0) padded.append(16 - padded.size() % 16, '\0');
  return padded;
}

bool EncryptStatsRecord(const std::string& record, std::string& cipherText) {
  cipherText.clear();
  std::string key, iv;
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
  // One message covers three failures: the context, the key derivation or the cipher
  // initialisation.
  if (!context || !DeriveStatsKey(key, iv) ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1) {
    LogError(L"EVP_EncryptInit_ex failed");
    return false;
  }
  const std::string plain = ZeroPadded(record);
  // The record is a few dozen bytes; anything near the int limit is refused, not truncated.
  if (plain.size() > 0x7FFFFF00u) {
    LogError(L"EVP_EncryptUpdate failed");
    return false;
  }
  // One extra block leaves room for the padding block that EVP_EncryptFinal_ex writes.
  std::string out(plain.size() + EVP_MAX_BLOCK_LENGTH, '\0');
  int written = 0;
  if (EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(&out[0]), &written,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1) {
    LogError(L"EVP_EncryptUpdate failed");
    return false;
  }
  int last = 0;
  // The input is already a multiple of 16, so the final call writes a whole 16-byte padding block.
  // For example, a 20-byte record is padded to 32 and encrypts to 48 bytes.
  if (EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(&out[written]), &last) != 1) {
    LogError(L"EVP_EncryptFinal_ex failed");
    return false;
  }
  out.resize(static_cast<size_t>(written) + static_cast<size_t>(last));
  cipherText.swap(out);
  return true;
}

std::string Base64Encode(const std::string& bytes) {
  if (bytes.empty()) return std::string();
  // EVP_EncodeBlock writes 4 characters per started 3 bytes and a terminating zero.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned length excludes the terminating zero, so the resize drops it.
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return text;
}
