// Ed25519 signatures of server answers, checked against a vector made by the release engineers'
// signing tool (tools/signing/tavosign.py): its key, the exact bytes and their signature.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ContentSignature.h"

namespace {

// Hex text of a 32-byte public key, one hex pair per byte; Keys parses it for the cases below.
const char kToolKey[] = "229c8e45a03921a8d7b1bca517d82a9fd81da7fc7147e7973096a9e33f5f8921";
// A second well-formed key that did not make kSignature. It shows that a wrong key fails and that
// a list holding it still passes when the right key is also present.
const char kOtherKey[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const std::string kContent = "[setup]\nproductionname=Tavo Studio\n";
// 88 Base64 characters including padding, which decode to the 64 bytes a signature must have; the
// truncation cases cut it to 60 and 86 characters.
const std::string kSignature = "wyvqStUAGnCiAwNdyEg4CpvLuF0grtemWVzLwtPVidftdSkQG1+MG1NLJH7k4lg7gAyO/nw2gEUX/7LmUiBvDQ==";

// Uses EXPECT rather than ASSERT so that it can return a value: a parse failure is reported
// together with its text, and the test goes on with whatever was parsed.
std::vector<SigningKey> Keys(const std::string& text) {
  std::vector<SigningKey> keys;
  EXPECT_TRUE(ParseSigningKeys(text, keys)) << text;
  return keys;
}

TEST(ContentSignature, OnlyTheExactBytesSignedByATrustedKeyPass) {
  const std::vector<SigningKey> tool = Keys(kToolKey);
  const std::vector<SigningKey> both = Keys(std::string(kOtherKey) + ";" + kToolKey);
  std::string changed = kContent;
  // Flipping the lowest bit of one byte is the smallest change to the content that the signature
  // must catch.
  changed[10] ^= 0x01;
  std::string flipped = kSignature;
  // Swapping one character for another Base64 letter keeps the length and the alphabet, so the
  // failure comes from the signature check and not from decoding.
  flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
  const struct {
    const char* what;
    std::string content;
    std::string signature;
    std::vector<SigningKey> keys;
    bool valid;
    const wchar_t* reason;
  } cases[] = {
      {"signed by the key", kContent, kSignature, tool, true, L""},
      {"header value with blanks and a line end", kContent, " " + kSignature + "\r\n", tool, true, L""},
      {"one of several keys", kContent, kSignature, both, true, L""},
      {"one changed byte", changed, kSignature, tool, false, L"does not match"},
      {"one byte more", kContent + "\n", kSignature, tool, false, L"does not match"},
      {"another key", kContent, kSignature, Keys(kOtherKey), false, L"does not match"},
      {"a changed signature", kContent, flipped, tool, false, L"does not match"},
      {"no signature", kContent, "", tool, false, L"no signature"},
      {"blank signature", kContent, " \r\n", tool, false, L"no signature"},
      {"truncated header", kContent, kSignature.substr(0, 60), tool, false, L"not the Base64 text of 64 bytes"},
      {"without its padding", kContent, kSignature.substr(0, 86), tool, false, L"not the Base64 text of 64 bytes"},
      {"two signatures", kContent, kSignature + kSignature, tool, false, L"not the Base64 text of 64 bytes"},
      {"not Base64", kContent, std::string(88, '*'), tool, false, L"not the Base64 text of 64 bytes"},
      {"no trusted key", kContent, kSignature, {}, false, L"no trusted key"},
  };
  for (const auto& c : cases) {
    std::wstring reason;
    EXPECT_EQ(c.valid, VerifyContentSignature(c.content, c.signature, c.keys, reason)) << c.what;
    // For valid cases reason is L"", which find matches at position 0; the line after then demands
    // an empty reason exactly when the check passes.
    EXPECT_NE(std::wstring::npos, reason.find(c.reason)) << c.what;
    EXPECT_EQ(c.valid, reason.empty()) << c.what;
  }
}

// Starting from three entries shows that the vector is replaced rather than appended to: it ends
// with exactly the parsed keys on success and empty on failure. Separators are ';' or ',' with
// blanks around them; a trailing separator, 63 or 65 hex digits, or a non-hex pair all fail.
TEST(ContentSignature, KeyListsAreReadWholeOrNotAtAll) {
  const std::string key = kToolKey;
  const struct {
    std::string text;
    bool ok;
    size_t count;
  } cases[] = {
      {"", true, 0},
      {"  ", true, 0},
      {key, true, 1},
      {key + ";" + kOtherKey, true, 2},
      {" " + key + " , " + kOtherKey + " ", true, 2},
      {key.substr(0, 63), false, 0},
      {key + "0", false, 0},
      {key + ";", false, 0},
      {key + ";zz" + key.substr(2), false, 0},
  };
  for (const auto& c : cases) {
    std::vector<SigningKey> keys(3);
    EXPECT_EQ(c.ok, ParseSigningKeys(c.text, keys)) << c.text;
    EXPECT_EQ(c.count, keys.size()) << c.text;
  }
  std::vector<SigningKey> keys;
  ASSERT_TRUE(ParseSigningKeys(key, keys));
  // Hex pairs map to bytes in order, so the key's first pair gives byte 0 and its last pair gives
  // byte 31.
  EXPECT_EQ(0x22, keys[0][0]);
  EXPECT_EQ(0x21, keys[0][31]);
}

}  // namespace
