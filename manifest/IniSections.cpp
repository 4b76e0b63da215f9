#include "manifest/IniSections.h"

#include <windows.h>

#include "manifest/ManifestText.h"

namespace {

constexpr DWORD kProfileBufferChars = 2048;

// The zero-separated strings of a profile buffer, never reading past what the call returned.
std::vector<std::wstring> SplitProfileBuffer(const wchar_t* buffer, DWORD returned) {
  std::vector<std::wstring> strings;
  if (returned > kProfileBufferChars - 1) returned = kProfileBufferChars - 1;
  DWORD start = 0;
  for (DWORD i = 0; i < returned; ++i) {
    if (buffer[i] != L'\0') continue;
    if (i == start) break;  // the empty string that ends the list
    strings.emplace_back(buffer + start, i - start);
    start = i + 1;
  }
  if (start < returned) strings.emplace_back(buffer + start, returned - start);
  return strings;
}

}  // namespace

std::vector<IniSectionName> ReadIniSectionNames(const std::wstring& path) {
  std::vector<wchar_t> buffer(kProfileBufferChars, L'\0');
  DWORD returned = ::GetPrivateProfileSectionNamesW(buffer.data(), kProfileBufferChars, path.c_str());
  std::vector<IniSectionName> names;
  for (std::wstring& raw : SplitProfileBuffer(buffer.data(), returned)) {
    std::wstring name = TrimManifestText(raw);
    if (!name.empty()) names.push_back({std::move(name), std::move(raw)});
  }
  return names;
}

ManifestItem ReadIniSection(const std::wstring& path, const std::wstring& rawSectionName) {
  std::vector<wchar_t> buffer(kProfileBufferChars, L'\0');
  DWORD returned = ::GetPrivateProfileSectionW(rawSectionName.c_str(), buffer.data(), kProfileBufferChars, path.c_str());
  ManifestItem item;
  for (const std::wstring& line : SplitProfileBuffer(buffer.data(), returned)) {
    size_t equals = line.find(L'=');
    if (equals == std::wstring::npos) {
      std::wstring whole = TrimManifestText(line);
      item.emplace(whole, whole);
    } else {
      item.emplace(TrimManifestText(std::wstring_view(line).substr(0, equals)),
                   TrimManifestText(std::wstring_view(line).substr(equals + 1)));
    }
  }
  return item;
}
