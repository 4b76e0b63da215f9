// The process-wide ordered list of short failure tags ("Download failed", "HttpCode-404" ...)
// that a problem report sends. Adding a tag that is already present does nothing.
#pragma once
#include <string>
#include <vector>

namespace ProblemTags {
void Add(const std::wstring& tag);
std::vector<std::wstring> Items();
void Clear();
}  // namespace ProblemTags
