// Small text rules shared by the manifest parser and the action-text parser.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// StartsWithNoCase and EndsWithNoCase are the install file helpers'.
#include "system/FileHelpers.h"

// Removes leading and trailing blanks, then leading and trailing ";" (names and values of
// manifest lines are trimmed this way).
std::wstring TrimManifestText(std::wstring_view text);

// Reads a decimal integer the way the manifest's numbers are read: optional white space and
// sign, at least one digit, anything after the digits ignored. False when there is no number
// or it does not fit an int.
bool ParseDecimalInt(std::wstring_view text, int& value);
// The same for 64-bit values (file sizes).
bool ParseDecimalInt64(std::wstring_view text, long long& value);

// Splits at every separator; empty pieces are kept ("a,,b" gives three pieces).
std::vector<std::wstring> SplitText(std::wstring_view text, wchar_t separator);

bool Contains(std::wstring_view text, std::wstring_view part);

// Every "/" turned into "\".
std::wstring WithBackslashes(std::wstring text);
