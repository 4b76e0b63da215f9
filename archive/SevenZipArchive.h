// The second zip reader: the 7-Zip library's zip handler, used when the first reader fails.
#pragma once
#include <string>
#include <vector>

// Results of SevenZipArchive besides 0.
constexpr int kSevenZipNoCreateObject = 70001;   // library not loadable or without CreateObject
constexpr int kSevenZipNoHandler = 70002;        // the zip handler object cannot be created
constexpr int kSevenZipCannotOpenFile = 70003;   // the archive file cannot be opened
constexpr int kSevenZipNotAnArchive = 70004;     // not a readable zip archive; 70004 + r when
                                                 // extraction returned the failure r

// Extracts every item of `archivePath` into `outputFolder`, or with `listOnly` only finds the
// first top-level folder that has content directly inside it (nothing is written then).
// `topFolders` is replaced by the top-level folders found, named without "\"; it stays empty
// when extraction failed. An item whose path would leave the output folder fails the call.
int SevenZipArchive(const std::wstring& archivePath, const std::wstring& outputFolder,
                    std::vector<std::wstring>& topFolders, bool listOnly);
