// Reads the manifest's INI file with the platform's profile functions, which is what decides
// how odd files are understood: 2048-character buffers for the section list and for each
// section (text beyond them is not seen), names and values trimmed of blanks and ";".
#pragma once
#include <string>
#include <vector>

#include "manifest/StepBuildContext.h"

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
