// The uninstall worker's two rules about folders: which registered locations it may delete, and
// how far up it removes emptied "Tavo" parents.
#include <windows.h>

#include <gtest/gtest.h>

#include "engine/UninstallWorker.h"
#include "support/TestSupport.h"

using testing_support::CreateFolders;
using testing_support::FileExistsW;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

namespace {

bool FolderThere(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(UninstallWorkerTest, OnlyAnExistingAbsoluteProductFolderMayBeDeleted) {
  ScratchDir dir;
  CreateFolders(dir / L"Product");
  WriteFileBytes(dir / L"file.txt", "x");
  struct Case {
    std::wstring location;
    bool deletable;
  } cases[] = {
      {dir / L"Product", true},
      {dir / L"Product\\", true},
      {L"", false},
      {L"Product", false},                         // relative to whatever folder is current
      {L"\\Product", false},                       // relative to the current drive
      {dir.path().substr(0, 2) + L"Product", false},  // "C:Product": relative to C:'s current folder
      {dir / L"Missing", false},
      {dir / L"file.txt", false},
      {dir / L"Product\\..\\..\\..\\..\\..\\..\\..\\..", false},  // resolves to the drive root
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.deletable, UnsafeUninstallLocationReason(c.location).empty()) << testing::PrintToString(c.location);
  }
}

TEST(UninstallWorkerTest, EmptyTavoParentsGoAtMostThreeAndOnlyWhileEmpty) {
  ScratchDir dir;
  // Five empty levels, each named Tavo: the product's own (already deleted) folder is "p".
  const std::wstring top = dir / L"Tavo1";
  const std::wstring deep = top + L"\\Tavo2\\Tavo3\\Tavo4\\Tavo5";
  CreateFolders(deep);
  RemoveEmptyTavoParents(deep + L"\\p");
  EXPECT_FALSE(FolderThere(dir / L"Tavo1\\Tavo2\\Tavo3"));
  EXPECT_TRUE(FolderThere(dir / L"Tavo1\\Tavo2")) << "three folders at most";

  // A parent that still holds something stays, and so does everything above it.
  CreateFolders(dir / L"Tavo6\\Tavo7");
  WriteFileBytes(dir / L"Tavo6\\other.txt", "x");
  RemoveEmptyTavoParents(dir / L"Tavo6\\Tavo7\\p");
  EXPECT_FALSE(FolderThere(dir / L"Tavo6\\Tavo7"));
  EXPECT_TRUE(FileExistsW(dir / L"Tavo6\\other.txt"));
}

}  // namespace
