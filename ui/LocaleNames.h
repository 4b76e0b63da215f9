// Windows language ids and the locale names Windows gives them ("en-US", "af-ZA" ...).
#pragma once
#include <windows.h>

#include <string>

struct LocaleNameEntry {
  LANGID languageId;  // 0 marks the end of the table
  const wchar_t* name;
};

// The whole table, ending with the entry whose id is 0.
const LocaleNameEntry* LocaleNameTable();
size_t LocaleNameTableSize();  // entries including the end marker

// The locale name of `languageId`; empty when the table does not know it (first match wins).
std::wstring LocaleNameOf(LANGID languageId);
