// Text helpers for user-visible strings.
#pragma once
#include <string>

// Replaces every occurrence of `from` in `text` by `to` (placeholders such as "[AppName]").
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to);
