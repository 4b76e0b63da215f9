/*
 * Splits an absolute http or https URL into whether it is secure, its host, its port and the path
 * plus query that is sent to the server. The scheme check ignores case, and the authority runs up
 * to the first '/', '?' or '#'.
 */
#include "net/HttpUrl.h"

namespace {

// Folds only ASCII upper-case letters in `text`. `prefix` must already be lower-case, or it never
// matches.
bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  size_t i = 0;
  for (; prefix[i] != L'\0'; ++i) {
    if (i >= text.size()) return false;
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool ParseHttpUrl(const std::wstring& url, HttpUrl& out) {
  HttpUrl parsed;
  size_t at = 0;
  if (StartsWithNoCase(url, L"https://")) {
    parsed.secure = true;
    at = 8;
  } else if (StartsWithNoCase(url, L"http://")) {
    at = 7;
  } else {
    return false;
  }
  const size_t authorityEnd = url.find_first_of(L"/?#", at);
  const std::wstring authority = url.substr(at, authorityEnd == std::wstring::npos ? std::wstring::npos : authorityEnd - at);
  for (wchar_t c : authority) {
    if (c <= L' ' || c == 0x7f || c == L'@' || c == L'\\') return false;
  }
  // The port is what follows the last colon outside an IPv6 literal's brackets.
  size_t colon = authority.rfind(L':');
  const size_t bracket = authority.rfind(L']');
  // For "[::1]:8080" the last colon comes after ']', so the port is 8080. For "[::1]" the last
  // colon comes before ']', so the whole authority is the host.
  if (colon != std::wstring::npos && bracket != std::wstring::npos && colon < bracket) colon = std::wstring::npos;
  parsed.host = authority.substr(0, colon);
  if (parsed.host.empty() || parsed.host == L"[]") return false;
  if (!parsed.host.empty() && parsed.host[0] == L'[' && parsed.host.back() != L']') return false;
  parsed.port = parsed.secure ? 443 : 80;
  // A trailing colon with nothing after it keeps the scheme's port.
  if (colon != std::wstring::npos && colon + 1 < authority.size()) {
    unsigned long port = 0;
    for (size_t i = colon + 1; i < authority.size(); ++i) {
      const wchar_t c = authority[i];
      if (c < L'0' || c > L'9') return false;
      port = port * 10 + static_cast<unsigned long>(c - L'0');
      if (port > 65535) return false;
    }
    if (port == 0) return false;
    parsed.port = static_cast<unsigned short>(port);
  }
  if (authorityEnd != std::wstring::npos) {
    const size_t fragment = url.find(L'#', authorityEnd);
    parsed.object = url.substr(authorityEnd, fragment == std::wstring::npos ? std::wstring::npos : fragment - authorityEnd);
  }
  if (parsed.object.empty() || parsed.object[0] != L'/') parsed.object.insert(0, L"/");
  out = std::move(parsed);
  return true;
}
