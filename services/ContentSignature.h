// Ed25519 signatures over what the account server answers (the installation manifest, the
// update check's answer): the transport accepts any certificate, so the bytes themselves must
// prove that the vendor's signing key vouched for them. The signature travels as the Base64 text
// of its 64 bytes, in the answer's "X-Tavo-Signature" header or in "<file>.sig" beside a local
// manifest.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

using SigningKey = std::array<unsigned char, 32>;

// The header that carries an answer's signature.
extern const wchar_t kSignatureHeader[];

// The public keys compiled in (the build option TAVO_SIGNING_KEYS); empty when none, and then
// nothing is checked.
const std::vector<SigningKey>& TrustedSigningKeys();

// Reads public keys written as 64 hexadecimal digits each, separated by ";" or "," (blanks
// around them allowed). False, with `keys` emptied, when any piece is not a key.
bool ParseSigningKeys(std::string_view text, std::vector<SigningKey>& keys);

// True when `signatureText` (Base64 of a 64-byte signature; blanks and line ends around it
// allowed) is a valid signature of exactly `content` by one of `keys`. Otherwise `reason` says
// why, for the log.
bool VerifyContentSignature(std::string_view content, std::string_view signatureText,
                            const std::vector<SigningKey>& keys, std::wstring& reason);

// The value of the header `name` in a response's raw header text ("Name: value" lines, the name
// in any letter case); empty when absent.
std::string HeaderValue(const std::wstring& rawHeaders, const std::wstring& name);

// The signature file of a manifest: "<path>.sig".
std::wstring SignaturePathOf(const std::wstring& path);

// With trusted keys: true when the file's exact bytes carry a valid signature in its signature
// file; otherwise logs why the file is refused. Without keys: true.
bool SignedFileAccepted(const std::wstring& path, const wchar_t* what);

// The same for an answer held in memory, its signature in the "X-Tavo-Signature" header.
bool SignedAnswerAccepted(const std::string& body, const std::wstring& rawHeaders, const wchar_t* what);

// One log line at the start of a run that says whether answers must be signed.
void LogSignaturePolicy();
