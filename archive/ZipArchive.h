// The first zip reader: the program's own extraction loop over minizip.
#pragma once
#include <string>
#include <vector>

// Reads `archivePath` entry by entry, in archive order.
//  - outputFolder: where entries are written; empty writes nothing.
//  - list (optional): without a filter it collects the top-level entries (a root file by name, a
//    top-level folder as "name\", each once); with a filter it receives the matching entry names.
//  - filter: empty for none; "*" lists every entry and writes nothing; any other text selects the
//    entries whose names end with it (case-insensitive).
//  - newTopName: when not empty, replaces everything before the first backslash of each name.
// Entries whose names would leave the output folder are refused and fail the call.
// Returns 0, -1 (archive not openable, entry refused, folder or file not creatable or writable)
// or minizip's negative error code.
int UnzipArchive(const std::wstring& archivePath, const std::wstring& outputFolder, std::vector<std::wstring>* list,
                 const std::wstring& filter, const std::wstring& newTopName);

