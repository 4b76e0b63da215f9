// Thin helpers over the registry calls the program makes again and again.
#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "common/UniqueHandle.h"

// Opens root\path for reading (plus `view`, e.g. KEY_WOW64_64KEY). Invalid key on failure.
UniqueRegKey OpenRegKey(HKEY root, const std::wstring& path, REGSAM access = KEY_READ);

// Reads a REG_SZ/REG_EXPAND_SZ value (not expanded). False when missing or of another type.
bool ReadRegString(HKEY root, const std::wstring& path, const std::wstring& name, std::wstring& out,
                   REGSAM view = 0);
bool ReadRegString(HKEY key, const std::wstring& name, std::wstring& out);
bool ReadRegDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD& out, REGSAM view = 0);

// All values of a key as (name, string data). A value whose data is not a string, or cannot be
// read, is listed with empty data. A missing key gives an empty list.
std::vector<std::pair<std::wstring, std::wstring>> ReadRegStringValues(HKEY root, const std::wstring& path,
                                                                       REGSAM view = 0);

// Creates or opens root\path with `access` (plus a view flag). Invalid key on failure, whose
// status (the registry call returns it; it does not set the thread's last error) goes to `status`.
UniqueRegKey CreateRegKey(HKEY root, const std::wstring& path, REGSAM access = KEY_ALL_ACCESS,
                          LSTATUS* status = nullptr);
// Writes a REG_SZ value with its terminating null, or a REG_DWORD value. True on success.
bool WriteRegString(HKEY key, const std::wstring& name, const std::wstring& value);
bool WriteRegDword(HKEY key, const std::wstring& name, DWORD value);
// Deletes one value of root\path. True when it was deleted.
bool DeleteRegValue(HKEY root, const std::wstring& path, const std::wstring& name, REGSAM view = 0);
