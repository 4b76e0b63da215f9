// The text side of proxy resolution: proxy lists, manual proxy values, PAC locations and the
// fallback reading of a PAC script. No platform calls here, so every rule is testable alone.
#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "net/ProxyResolver.h"

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\f' || c == L'\v'; }

// Blank means only the six ASCII white-space characters, so a text made only of them becomes
// empty.
std::wstring Trim(const std::wstring& text) {
  size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  size_t last = text.size();
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Used only for prefix tests, so the entries that come back keep their original case.
std::wstring Upper(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Returns -1 for a non-hex character, which makes UrlDecode keep a broken escape as plain text.
int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

std::wstring Slashes(std::wstring text) {
  std::replace(text.begin(), text.end(), L'\\', L'/');
  return text;
}

}  // namespace

// The first non-empty entry decides. "DIRECT; PROXY a:1" gives "" and "PROXY a:1; DIRECT" gives
// "a:1". An entry with neither keyword comes back as it stands.
std::wstring ParseProxyList(const std::wstring& list) {
  size_t start = 0;
  // Using <= also visits the segment after the last ';'. Then start steps past the end and the
  // loop stops.
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring entry = Trim(list.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    std::wstring upper = Upper(entry);
    if (StartsWith(upper, L"DIRECT")) return {};
    if (StartsWith(upper, L"PROXY ")) return entry.substr(6);
    return entry;
  }
  return {};
}

std::wstring ParseManualProxyServer(const std::wstring& value) {
  // Otherwise https wins over http, and a later piece of the same scheme replaces an earlier one.
  // "http=a:80;https=b:443" gives "b:443", while "ftp=c:21" alone gives "".
  if (value.find(L'=') == std::wstring::npos) return value;
  std::wstring https, http;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(L';', start);
    if (end == std::wstring::npos) end = value.size();
    std::wstring piece = value.substr(start, end - start);
    start = end + 1;
    size_t first = 0;
    while (first < piece.size() && IsBlank(piece[first])) ++first;
    // Only leading blanks are removed, so "http=a:80; https=b:443" still matches after the space.
    piece.erase(0, first);
    std::wstring lower = ToLowerWide(piece);
    if (StartsWith(lower, L"https=")) {
      https = piece.substr(6);
    } else if (StartsWith(lower, L"http=")) {
      http = piece.substr(5);
    }
  }
  return !https.empty() ? https : http;
}

std::wstring UrlDecode(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    // Both digits must be present and hexadecimal. So "C%3a" becomes "C:", while a trailing "%3"
    // or "%zz" is copied unchanged.
    if (c == L'%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<wchar_t>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else if (c == L'+') {
      out.push_back(L' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::wstring NormalizePacUrl(const std::wstring& url) {
  if (url.empty()) return {};
  const std::wstring lower = ToLowerWide(url);
  for (const wchar_t* prefix : {L"http://localhost/", L"https://localhost/"}) {
    if (!StartsWith(lower, prefix)) continue;
    std::wstring rest = url.substr(wcslen(prefix));
    // "http://localhost/C%3a/dir/proxy.pac" is how a PAC file on a local drive is often written.
    if (rest.size() >= 5 && IsAsciiLetter(rest[0]) && ToLowerWide(rest.substr(1, 3)) == L"%3a") {
      return L"file:///" + rest.substr(0, 1) + L":" + Slashes(UrlDecode(rest.substr(4)));
    }
    break;
  }
  if (!StartsWith(lower, L"http://") && !StartsWith(lower, L"https://") && !StartsWith(lower, L"file://") &&
      url.size() > 1) {
    if (url[1] == L':') return L"file:///" + Slashes(url);
    if (StartsWith(url, L"\\\\")) return L"file://" + Slashes(url.substr(2));
  }
  return url;
}

std::wstring ExtractPacFallbackProxy(const std::string& script) {
  // The first "PROXY <host>:<port>" (any case, any run of white space between): scanned by hand,
  // since a regular expression would bring the C++ locale machinery into the program.
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto isHost = [&isDigit](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '.' || c == '-';
  };
  const size_t n = script.size();
  for (size_t at = 0; at + 5 <= n; ++at) {
    static const char kWord[] = "proxy";
    size_t k = 0;
    while (k < 5 && (script[at + k] | 0x20) == kWord[k]) ++k;
    if (k < 5) continue;
    size_t i = at + 5;
    const size_t spaces = i;
    while (i < n && isSpace(script[i])) ++i;
    if (i == spaces) continue;
    const size_t host = i;
    while (i < n && isHost(script[i])) ++i;
    if (i == host || i >= n || script[i] != ':') continue;
    const size_t port = ++i;
    while (i < n && isDigit(script[i])) ++i;
    if (i == port) continue;
    return Utf8ToWide(script.substr(host, i - host));
  }
  return {};
}

std::string PickProxyForScheme(const std::wstring& url, const std::string& list) {
  std::string key;
  if (StartsWithNoCase(url, L"http://")) {
    key = "http=";
  } else if (StartsWithNoCase(url, L"https://")) {
    key = "https=";
  }
  size_t at = list.find(key);
  if (at != std::string::npos) {
    size_t begin = at + key.size();
    size_t end = list.find(';', begin);
    return list.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }
  if (list.find('=') == std::string::npos) return list;
  return {};
}
