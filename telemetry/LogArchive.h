// The zip archive of logs that a problem report attaches.
#pragma once
#include <string>
#include <vector>

// Writes `zipPath` with one deflated entry per file, in order, named by the file's leaf name and
// dated by its last-write time (local). A file that cannot be opened gives an empty entry.
// False when the archive itself cannot be created or written.
bool PackFiles(const std::wstring& zipPath, const std::vector<std::wstring>& files);
