// The path of a shell folder (Program Files, application data, ...) by its CSIDL.
#pragma once
#include <string>

// Empty when the shell does not know the folder.
std::wstring ShellFolderPath(int csidl);
