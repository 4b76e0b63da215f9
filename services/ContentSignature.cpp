/*
 * Checks Ed25519 signatures over manifests read from disk and over answers held in memory, against
 * public keys compiled in through TAVO_SIGNING_KEYS. TrustedSigningKeys parses the key list once
 * into a static vector. SignedFileAccepted and SignedAnswerAccepted return true at once when that
 * list is empty. Otherwise they fetch the signature text, from the .sig file or from the response
 * header, and pass it to Accepted, which calls VerifyContentSignature and logs the outcome.
 * VerifyContentSignature trims and decodes the Base64 text, requires 64 bytes, then tries each key
 * in turn with OpenSSL's one-shot digest verify.
 */
#include "services/ContentSignature.h"

#include <openssl/evp.h>

#include <memory>

#include "common/InstallLog.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "system/FileHelpers.h"

const wchar_t kSignatureHeader[] = L"X-Tavo-Signature";

#ifndef TAVO_SIGNING_KEYS
#define TAVO_SIGNING_KEYS ""
#endif

namespace {

// Ed25519 signatures are always 64 bytes, so any other length is refused before a key is tried.
constexpr size_t kSignatureBytes = 64;

// Strips spaces, tabs, CR and LF from both ends, and all-blank text becomes empty. For " ab\r\n",
// first is 1 and the last non-blank index is 2, so substr(1, 2) gives "ab".
std::string_view Trimmed(std::string_view text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 with its "=" padding, nothing else: a header cut short or carrying anything
// more is not a signature.
bool DecodeBase64(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text.empty() || text.size() % 4 != 0) return false;
  size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  // Up to two trailing '=' are dropped. A third '=', or one inside the text, reaches Base64Digit
  // and fails the decode.
  const std::string_view body = text.substr(0, text.size() - padding);
  unsigned value = 0;
  int bits = 0;
  for (char c : body) {
    const int digit = Base64Digit(c);
    if (digit < 0) return false;
    // Digits add six bits each, and a byte comes out whenever eight are ready. A 64-byte signature
    // is 86 digits (516 bits, 4 left over) plus "==", which makes 88 characters.
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return true;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Builds a key from the 32 raw public-key bytes and verifies in one call. Ed25519 in OpenSSL takes
// no digest (the null md) and cannot be fed in pieces, so the whole content goes to
// EVP_DigestVerify. Any allocation or setup failure counts as not verified. The unique_ptrs free
// both objects on every path.
bool VerifiedBy(const SigningKey& key, std::string_view content, const std::string& signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(content.data()), content.size()) == 1;
}

}  // namespace

const std::vector<SigningKey>& TrustedSigningKeys() {
  // Parsed once, on the first call, and kept for the life of the process; every later call returns
  // the same vector.
  static const std::vector<SigningKey> keys = [] {
    std::vector<SigningKey> parsed;
    // The build checks the option; an unreadable one trusts nothing rather than everything.
    if (!ParseSigningKeys(TAVO_SIGNING_KEYS, parsed)) parsed.assign(1, SigningKey{});
    return parsed;
  }();
  return keys;
}

bool ParseSigningKeys(std::string_view text, std::vector<SigningKey>& keys) {
  keys.clear();
  // Blank text is valid and yields no keys, which both Signed...Accepted functions treat as "check
  // nothing".
  if (Trimmed(text).empty()) return true;
  size_t start = 0;
  for (;;) {
    // Each piece runs to the next ';' or ',', and the last piece runs to the end. A trailing
    // separator leaves an empty last piece, which fails the 64-digit length test and empties the
    // whole list.
    const size_t end = text.find_first_of(";,", start);
    const std::string_view piece = Trimmed(text.substr(start, end == std::string_view::npos ? end : end - start));
    SigningKey key{};
    if (piece.size() != key.size() * 2) {
      keys.clear();
      return false;
    }
    for (size_t i = 0; i < key.size(); ++i) {
      const int high = HexDigit(piece[2 * i]), low = HexDigit(piece[2 * i + 1]);
      if (high < 0 || low < 0) {
        keys.clear();
        return false;
      }
      // Two hex digits make one byte: "7f" gives 7 * 16 + 15 = 127.
      key[i] = static_cast<unsigned char>(high * 16 + low);
    }
    keys.push_back(key);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool VerifyContentSignature(std::string_view content, std::string_view signatureText,
                            const std::vector<SigningKey>& keys, std::wstring& reason) {
  reason.clear();
  const std::string_view text = Trimmed(signatureText);
  if (text.empty()) {
    reason = L"no signature";
    return false;
  }
  std::string signature;
  if (!DecodeBase64(text, signature) || signature.size() != kSignatureBytes) {
    reason = L"the signature is not the Base64 text of 64 bytes";
    return false;
  }
  // One matching key is enough. Keys are tried in the order they were written.
  for (const SigningKey& key : keys) {
    if (VerifiedBy(key, content, signature)) return true;
  }
  // The list is empty here only when a caller passes an empty one, because the Signed...Accepted
  // functions return earlier when there are no keys.
  reason = keys.empty() ? L"no trusted key" : L"the signature does not match the content under any trusted key";
  return false;
}

std::string HeaderValue(const std::wstring& rawHeaders, const std::wstring& name) {
  size_t start = 0;
  while (start < rawHeaders.size()) {
    // Lines end at '\n'. The '\r' before it is trimmed off the value later, and the last line may
    // have no newline.
    size_t end = rawHeaders.find(L'\n', start);
    if (end == std::wstring::npos) end = rawHeaders.size();
    const std::wstring line = rawHeaders.substr(start, end - start);
    start = end + 1;
    const size_t colon = line.find(L':');
    // The name is the text before the first colon, compared without trimming, so "X-Tavo-Signature
    // : v" does not match. The first matching line wins.
    if (colon == std::wstring::npos || !EqualsNoCase(line.substr(0, colon), name)) continue;
    return std::string(Trimmed(WideToUtf8(line.substr(colon + 1))));
  }
  return {};
}

std::wstring SignaturePathOf(const std::wstring& path) { return path + L".sig"; }

namespace {

bool Accepted(const std::string& content, const std::string& signature, const std::wstring& what) {
  std::wstring reason;
  if (VerifyContentSignature(content, signature, TrustedSigningKeys(), reason)) {
    LogInfo(L"The %s carries a valid signature.", what.c_str());
    return true;
  }
  LogError(L"The %s is refused: %s.", what.c_str(), reason.c_str());
  return false;
}

}  // namespace

bool SignedFileAccepted(const std::wstring& path, const wchar_t* what) {
  // With no trusted keys, the file is accepted without being read.
  if (TrustedSigningKeys().empty()) return true;
  const std::wstring named = std::wstring(what) + L" " + path;
  std::string content, signature;
  if (!ReadFileBytes(path, content)) {
    LogError(L"The %s is refused: it cannot be read.", named.c_str());
    return false;
  }
  // A missing signature file reads as no signature.
  if (!ReadFileBytes(SignaturePathOf(path), signature, 1024)) signature.clear();
  return Accepted(content, signature, named);
}

bool SignedAnswerAccepted(const std::string& body, const std::wstring& rawHeaders, const wchar_t* what) {
  if (TrustedSigningKeys().empty()) return true;
  // An absent header gives an empty value, which VerifyContentSignature refuses as "no signature".
  return Accepted(body, HeaderValue(rawHeaders, kSignatureHeader), what);
}

void LogSignaturePolicy() {
  const size_t count = TrustedSigningKeys().size();
  if (count == 0) {
    LogInfo(L"Signatures of manifests and update answers are not checked: this build trusts no signing key.");
  } else {
    // The count is cast because %d expects an int, not a size_t.
    LogInfo(L"Manifests and update answers must carry a signature by one of %d trusted keys.", static_cast<int>(count));
  }
}
