/*
 * Wraps the registry open, create, query, set and delete calls so callers get keys held in
 * UniqueRegKey and plain strings or DWORDs back. The path-based readers open root\path with
 * KEY_READ plus the caller's view flag, query one value or all of them, and the key is released
 * when the UniqueRegKey leaves scope. String reads ask for the size first, then read into a buffer
 * one character larger, check the type again and cut the text at its first null.
 */
#include "common/Registry.h"

UniqueRegKey OpenRegKey(HKEY root, const std::wstring& path, REGSAM access) {
  UniqueRegKey key;
  // On failure the key is reset, so the caller gets a key that tests false and never a partly
  // filled handle.
  if (::RegOpenKeyExW(root, path.c_str(), 0, access, key.receive()) != ERROR_SUCCESS) key.reset();
  return key;
}

bool ReadRegString(HKEY key, const std::wstring& name, std::wstring& out) {
  DWORD type = 0, bytes = 0;
  // This first query passes no buffer and only learns the type and the data size in bytes.
  if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // The extra character leaves room for a terminator even when the stored data has none. For
  // example, 10 bytes give 5 + 1 = 6 characters, and 12 bytes are offered to the second query.
  std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))  // the value may have been replaced in between
    return false;
  // Size now holds the bytes actually copied, which may include a stored terminator. The next
  // resize drops that terminator and anything after it.
  buffer.resize(size / sizeof(wchar_t));
  // Readers of the value see a C string: text after an embedded null is not part of it.
  buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
  out = buffer;
  return true;
}

bool ReadRegString(HKEY root, const std::wstring& path, const std::wstring& name, std::wstring& out, REGSAM view) {
  UniqueRegKey key = OpenRegKey(root, path, KEY_READ | view);
  // The short-circuit keeps the value read from running on a key that failed to open.
  return key && ReadRegString(key.get(), name, out);
}

bool ReadRegDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD& out, REGSAM view) {
  UniqueRegKey key = OpenRegKey(root, path, KEY_READ | view);
  if (!key) return false;
  // Only 4 bytes are offered, so a larger value makes the query fail instead of being read in
  // part.
  DWORD type = 0, value = 0, size = sizeof(value);
  if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD)
    return false;
  out = value;
  return true;
}

std::vector<std::pair<std::wstring, std::wstring>> ReadRegStringValues(HKEY root, const std::wstring& path,
                                                                       REGSAM view) {
  std::vector<std::pair<std::wstring, std::wstring>> values;
  UniqueRegKey key = OpenRegKey(root, path, KEY_READ | view);
  if (!key) return values;
  DWORD count = 0, maxName = 0;
  // The longest name length comes back in characters and does not count the terminating null.
  if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxName, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
    return values;
  for (DWORD i = 0; i < count; ++i) {
    // This leaves room for the terminator that RegEnumValueW writes, plus one spare character.
    std::wstring name(maxName + 2, L'\0');
    // This is in/out: the buffer's capacity in characters goes in, and the name's length without
    // its null comes out.
    DWORD nameLen = static_cast<DWORD>(name.size());
    // A value whose name cannot be enumerated is left out of the list completely, unlike one whose
    // data is unreadable.
    if (::RegEnumValueW(key.get(), i, name.data(), &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      continue;
    name.resize(nameLen);
    std::wstring data;
    // The result is ignored on purpose: for a non-string or unreadable value, data stays empty and
    // the name is still listed.
    ReadRegString(key.get(), name, data);
    values.emplace_back(std::move(name), std::move(data));
  }
  return values;
}

UniqueRegKey CreateRegKey(HKEY root, const std::wstring& path, REGSAM access, LSTATUS* status) {
  UniqueRegKey key;
  const LSTATUS result = ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, access, nullptr, key.receive(), nullptr);
  if (result != ERROR_SUCCESS) key.reset();
  // The status is reported on success too, as ERROR_SUCCESS.
  if (status) *status = result;
  return key;
}

bool WriteRegString(HKEY key, const std::wstring& name, const std::wstring& value) {
  // Registry data sizes are DWORDs; a text too long for one is refused rather than cut.
  if (value.size() >= 0x7FFFFFFF / sizeof(wchar_t)) return false;
  // The byte count includes the terminating null. For example, "ab" is written as 3 * 2 = 6 bytes.
  return ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool WriteRegDword(HKEY key, const std::wstring& name, DWORD value) {
  return ::RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
         ERROR_SUCCESS;
}

bool DeleteRegValue(HKEY root, const std::wstring& path, const std::wstring& name, REGSAM view) {
  // Only KEY_SET_VALUE is asked for. The result is false both when the key cannot be opened and
  // when the value is absent.
  UniqueRegKey key = OpenRegKey(root, path, KEY_SET_VALUE | view);
  return key && ::RegDeleteValueW(key.get(), name.c_str()) == ERROR_SUCCESS;
}
