// Helpers of the configuration package tests: the packages the build made, registry exports
// through reg.exe, and waiting for what the handlers start without waiting.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace configpack_test {

// <build>\tests\configpack\packages\<leaf>
std::wstring BuiltPackage(const std::wstring& leaf);
// Copies a built package to <folder>\<name> (default "tavopack.bin"); returns the new path.
std::wstring PlacePackage(const std::wstring& leaf, const std::wstring& folder,
                          const std::wstring& name = L"tavopack.bin");

// "reg export" of each key (a key may end in " /reg:64"), concatenated; a missing key reads as
// "<key>: absent".
std::string ExportKeys(const std::vector<std::wstring>& keys);

bool KeyExists(HKEY root, const std::wstring& path, REGSAM view = 0);
std::wstring ReadString(HKEY root, const std::wstring& path, const std::wstring& name, REGSAM view = 0);
bool ReadDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD& out, REGSAM view = 0);

// Removes a key with everything below it (no error when it is missing).
void DeleteKeyTree(HKEY root, const std::wstring& path, REGSAM view = 0);

bool SetString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value);

// Polls `done` every 100 ms for up to `timeoutMs`; true once it holds.
bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs);

// Files in `folder` named like a decrypted package ("tavopack_*.json").
std::vector<std::wstring> DecryptedLeftovers(const std::wstring& folder);

// Prints the log lines that record a started command, so that a verbose test run lists what
// the handlers executed.
void PrintCommandLines(const std::wstring& logText);


}  // namespace configpack_test
