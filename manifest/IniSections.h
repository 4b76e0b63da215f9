// Reads the manifest's INI file with the platform's profile functions, which is what decides
// how odd files are understood: names and values trimmed of blanks and ";". The section list and
// each section are read whole, however long.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "manifest/StepBuildContext.h"

// A larger manifest is refused: its lists could not be read whole within sane memory.
constexpr uint64_t kMaxManifestBytes = 16u * 1024 * 1024;

// False, with a log line, when the file is larger than kMaxManifestBytes.
bool ManifestSizeAcceptable(const std::wstring& path);

struct IniSectionName {
  std::wstring name;  // trimmed: what the manifest rules match against
  std::wstring raw;   // as the file has it: how the section is read
};

// Section names in file order; names that are empty after trimming are dropped. A file that
// cannot be read has no sections.
std::vector<IniSectionName> ReadIniSectionNames(const std::wstring& path);

// The section's lines split at their first "=" (a line without "=" is a key whose value is the
// same text). The first occurrence of a key counts.
ManifestItem ReadIniSection(const std::wstring& path, const std::wstring& rawSectionName);
