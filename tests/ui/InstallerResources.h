// Points the string-table readers at the resources of the real TavoInstaller.exe for the
// lifetime of the object (the exe is mapped as a data file, not run).
#pragma once
#include <windows.h>

#include <string>

class InstallerResources {
 public:
  InstallerResources();
  ~InstallerResources();
  InstallerResources(const InstallerResources&) = delete;
  InstallerResources& operator=(const InstallerResources&) = delete;

  bool loaded() const { return module_ != nullptr; }

 private:
  HMODULE module_ = nullptr;
};

// The table language ids: the 22 translations and English.
struct TableLanguage {
  LANGID tableId;
  const char* name;
};
extern const TableLanguage kTranslatedTables[22];
constexpr LANGID kEnglishTable = 0x0409;
