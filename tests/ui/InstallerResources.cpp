/*
 * Loads the installer executable's resources as a data file and image resource, without running
 * it, and registers that module so string-table lookups read its tables while the object lives. If
 * loading fails, the module stays null and nothing is registered. The table pairs each translated
 * language id with a name.
 */
#include "InstallerResources.h"

#include "support/TestSupport.h"
#include "common/StringTable.h"

InstallerResources::InstallerResources() {
  module_ = LoadLibraryExW(testing_support::InstallerExePath().c_str(), nullptr,
                           LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module_) SetStringResourceModule(module_);
}

InstallerResources::~InstallerResources() {
  // The module is unregistered before FreeLibrary, so no lookup is left holding a freed handle.
  SetStringResourceModule(nullptr);
  if (module_) FreeLibrary(module_);
}

const TableLanguage kTranslatedTables[22] = {
    {0x0404, "ChineseTraditional"}, {0x0804, "ChineseSimplified"}, {0x0005, "Czech"},
    {0x0406, "Danish"},             {0x0013, "Dutch"},             {0x040B, "Finnish"},
    {0x040C, "French"},             {0x0407, "German"},            {0x0408, "Greek"},
    {0x040E, "Hungarian"},          {0x0410, "Italian"},           {0x0411, "Japanese"},
    {0x0412, "Korean"},             {0x0414, "Norwegian"},         {0x0415, "Polish"},
    {0x0816, "PortuguesePortugal"}, {0x0416, "PortugueseBrazil"},  {0x0419, "Russian"},
    {0x0C0A, "Spanish"},            {0x001D, "Swedish"},           {0x041E, "Thai"},
    {0x041F, "Turkish"},
};
