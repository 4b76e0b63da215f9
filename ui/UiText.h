// Text helpers for user-visible strings before the UI strings of the chosen language exist.
#pragma once
#include <string>

// A string-table entry of the user's default UI language, falling back to English.
std::wstring StartupString(unsigned id);
// Replaces every occurrence of `from` in `text` by `to` (placeholders such as "[AppName]").
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to);
