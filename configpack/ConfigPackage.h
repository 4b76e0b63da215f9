// Running a product's configuration package: decrypting "tavopack.bin" (any other file is read
// as the JSON document itself), building its variables and applying or undoing its sections.
#pragma once
#include <string>

// True when the document was valid and all handlers ran. `registerType` lets the file-type
// section run on installation; on uninstallation it always runs.
bool RunConfigPackage(const std::wstring& packagePath, bool uninstall, bool registerType);
