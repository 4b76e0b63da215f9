// Reading the program's string tables in a chosen language (carried packed in one resource,
// see resources/strings, as blocks of string-table resources). The tables of Czech,
// Dutch and Swedish are stored under their primary-language ids (5, 19, 29); every other
// language under its full language id.
#pragma once
#include <windows.h>

#include <map>
#include <set>
#include <string>

// The module whose resources hold the tables: the running program unless a test points the
// readers at another image (loaded as a data file). nullptr restores the default.
void SetStringResourceModule(HMODULE module);
HMODULE StringResourceModule();

// Language ids under which at least one string-table block is stored.
std::set<LANGID> StringTableLanguages();

// The stored table that serves `languageId`: the id itself when a table is stored under it,
// else its primary-language table (for example 0x0813 -> 0x13); 0 when neither exists.
LANGID ResolveTableLanguage(LANGID languageId);

// One text of the table stored under exactly `tableLanguage` (no fallback to other
// languages). False when that table has no text for `id`.
bool LoadTableString(LANGID tableLanguage, UINT id, std::wstring& text);

// Every text of the table stored under exactly `tableLanguage`, by id.
std::map<UINT, std::wstring> ReadStringTable(LANGID tableLanguage);

// The language that texts loaded directly from the tables follow. Setting it also makes it
// the calling thread's UI language, so that system dialogs agree. Until it is set, the
// thread's UI language is used.
void SetUiLanguage(LANGID languageId);
LANGID UiLanguage();

// A text loaded directly from the tables in the UI language (primary-language rule applied);
// when that language has no table or lacks the text, the English (United States) text, as
// the system's own resource lookup would fall back. Empty when even that is missing.
std::wstring LoadUiString(UINT id);
