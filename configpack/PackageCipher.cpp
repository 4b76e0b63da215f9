/*
 * Decrypts a configuration package in one pass with OpenSSL's EVP interface. A context is created
 * and set up for AES-256-CBC with a key and vector read from the fixed texts of PackageKey.h. The
 * whole input then goes through one update call into a buffer with one spare block, and the final
 * call checks and strips the padding. plainText is cleared first and receives the result only on
 * success.
 */
#include "configpack/PackageCipher.h"

#include <windows.h>
#include <openssl/evp.h>

#include <memory>

#include "common/InstallLog.h"
#include "configpack/PackageKey.h"

namespace {

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

constexpr char kKeyGuid[] = TAVO_PACKAGE_KEY_GUID;
constexpr char kIvGuid[] = TAVO_PACKAGE_IV_GUID;
// sizeof counts the terminating null, so 39 means 38 characters; that is enough for the 32 key
// bytes and 16 vector bytes the cipher reads.
static_assert(sizeof(kKeyGuid) == 39 && sizeof(kIvGuid) == 39, "a GUID text with braces has 38 characters");

}  // namespace

bool DecryptPackageBytes(const std::string& cipherText, std::string& plainText) {
  plainText.clear();
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
  const auto* key = reinterpret_cast<const unsigned char*>(kKeyGuid);  // first 32 bytes used
  const auto* iv = reinterpret_cast<const unsigned char*>(kIvGuid);    // first 16 bytes used
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1) {
    LogInfo(L"EVP_DecryptInit_ex failed");
    return false;
  }
  // EVP_DecryptUpdate takes an int length; a package is far smaller, anything else is refused.
  if (cipherText.size() > 0x7FFFFFF0u) {
    LogInfo(L"EVP_DecryptUpdate failed");
    return false;
  }
  // An update may write up to one block more than its input when it releases a held-back block,
  // hence the EVP_MAX_BLOCK_LENGTH spare bytes; for example, 48 input bytes get an 80-byte buffer.
  std::string out(cipherText.size() + EVP_MAX_BLOCK_LENGTH, '\0');
  int written = 0;
  if (EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(&out[0]), &written,
                        reinterpret_cast<const unsigned char*>(cipherText.data()),
                        static_cast<int>(cipherText.size())) != 1) {
    LogInfo(L"EVP_DecryptUpdate failed");
    return false;
  }
  int last = 0;
  // The final output starts right after what the update wrote, so the two parts join without a
  // gap.
  if (EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(&out[written]), &last) != 1) {
    LogInfo(L"EVP_DecryptFinal_ex failed");
    return false;
  }
  // Example: with 48 ciphertext bytes, the update writes 32 and holds back the last block. If that
  // block carries 5 padding bytes, the final step writes 11, and the result is resized to 43.
  out.resize(static_cast<size_t>(written) + static_cast<size_t>(last));
  plainText.swap(out);
  return true;
}
