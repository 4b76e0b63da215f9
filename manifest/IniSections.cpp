#include "manifest/IniSections.h"

#include <windows.h>

#include "common/InstallLog.h"
#include "manifest/ManifestText.h"

namespace {

constexpr DWORD kFirstBufferChars = 2048;
// A manifest within kMaxManifestBytes has no longer list or section than this.
constexpr DWORD kMaxBufferChars = static_cast<DWORD>(kMaxManifestBytes) + 2;

// Calls `read(buffer, size)` with a growing buffer until the text fits: the profile functions
// cut a list that does not fit silently (returning size - 2), and nothing may act on a cut
// list. `returned` is the length of the whole text.
template <typename Read>
std::vector<wchar_t> ReadWholeProfileText(Read read, DWORD& returned) {
  DWORD size = kFirstBufferChars;
  for (;;) {
    std::vector<wchar_t> buffer(size, L'\0');
    returned = read(buffer.data(), size);
    if (returned < size - 2 || size >= kMaxBufferChars) {
      if (returned > size - 1) returned = size - 1;
      return buffer;
    }
    size = size > kMaxBufferChars / 2 ? kMaxBufferChars : size * 2;
  }
}

// The zero-separated strings of a profile buffer, never reading past what the call returned.
std::vector<std::wstring> SplitProfileBuffer(const wchar_t* buffer, DWORD returned) {
  std::vector<std::wstring> strings;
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
  DWORD returned = 0;
  std::vector<wchar_t> buffer = ReadWholeProfileText(
      [&](wchar_t* text, DWORD size) { return ::GetPrivateProfileSectionNamesW(text, size, path.c_str()); }, returned);
  std::vector<IniSectionName> names;
  for (std::wstring& raw : SplitProfileBuffer(buffer.data(), returned)) {
    std::wstring name = TrimManifestText(raw);
    if (!name.empty()) names.push_back({std::move(name), std::move(raw)});
  }
  return names;
}

ManifestItem ReadIniSection(const std::wstring& path, const std::wstring& rawSectionName) {
  DWORD returned = 0;
  std::vector<wchar_t> buffer = ReadWholeProfileText(
      [&](wchar_t* text, DWORD size) {
        return ::GetPrivateProfileSectionW(rawSectionName.c_str(), text, size, path.c_str());
      },
      returned);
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

bool ManifestSizeAcceptable(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return true;  // read as no sections
  uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (size <= kMaxManifestBytes) return true;
  LogError(L"The manifest %s is too large: %llu bytes, at most %llu.", path.c_str(),
           static_cast<unsigned long long>(size), static_cast<unsigned long long>(kMaxManifestBytes));
  return false;
}
