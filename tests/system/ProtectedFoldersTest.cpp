// The folders no product removal may delete, whatever a registry value or a manifest names.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "system/ProtectedFolders.h"

namespace {

// Returns the shell's current path for a CSIDL folder. The call's HRESULT is not checked, so the
// caller has to assert on any value it builds from the result.
std::wstring Shell(int csidl) {
  wchar_t path[MAX_PATH] = {};
  ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

TEST(ProtectedFolders, SharedFoldersAreProtectedAndProductFoldersAreNot) {
  const std::wstring programFiles = Shell(CSIDL_PROGRAM_FILES);
  const std::wstring windows = Shell(CSIDL_WINDOWS);
  const std::wstring profile = Shell(CSIDL_PROFILE);
  // Every Program Files entry below is built from this string, and an empty value would turn them
  // into bare relative fragments, so the test stops here first.
  ASSERT_FALSE(programFiles.empty());
  // Spellings that resolve to a shared folder count as that folder: a trailing separator, a
  // trailing '.', or a '..' that climbs back. For example, programFiles plus "\\Tavo\\.." must be
  // treated as Program Files itself.
  const std::wstring protectedOnes[] = {
      L"",           L"C:\\",          L"C:",           L"c:\\.",            programFiles,
      programFiles + L"\\",            programFiles + L"\\Tavo\\..",          windows,
      windows + L"\\System32",         windows + L"\\Temp",                   Shell(CSIDL_SYSTEM),
      profile,       profile + L"\\..", profile + L"\\..\\Someone Else",     Shell(CSIDL_PROGRAM_FILES_COMMONX86),
      L"\\\\server\\share"};
  for (const std::wstring& folder : protectedOnes) EXPECT_TRUE(IsProtectedFolder(folder)) << folder;
  // Folders one or more levels below a shared folder, or on another drive, stay removable.
  const std::wstring productOnes[] = {programFiles + L"\\Tavo", programFiles + L"\\Tavo\\Tavo Reel",
                                      profile + L"\\AppData\\Local\\Tavo", L"D:\\Games\\Tavo"};
  for (const std::wstring& folder : productOnes) EXPECT_FALSE(IsProtectedFolder(folder)) << folder;
}

}  // namespace
