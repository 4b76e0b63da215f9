// The few file operations every layer needs: existence tests and writing a whole buffer.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>

bool FileExists(const std::wstring& path);
bool FolderExists(const std::wstring& path);

// Writes all `size` bytes to `file`, in pieces of at most 1 GiB. False on the first failed or
// empty write (disk full, handle closed): the caller decides what a short file means.
bool WriteAll(HANDLE file, const void* data, size_t size);
