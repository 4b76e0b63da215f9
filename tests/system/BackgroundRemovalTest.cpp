#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"
#include "system/BackgroundRemoval.h"

namespace {

using namespace testing_support;

// Whatever its size, a file handed to the removal is gone once the removal's owner has ended:
// the run ends only after it. A second removal waits for the first.
TEST(BackgroundRemovalTest, TheFileIsGoneWhenItsOwnerEnds) {
  ScratchDir dir;
  const std::string large(64u << 20, 'x');
  {
    BackgroundRemoval removal;
    ASSERT_TRUE(WriteFileBytes(dir / L"first.exe", large));
    ASSERT_TRUE(WriteFileBytes(dir / L"second.exe", "small"));
    EXPECT_TRUE(removal.Start(dir / L"first.exe"));
    EXPECT_TRUE(removal.Start(dir / L"second.exe"));
    EXPECT_FALSE(FileExistsW(dir / L"first.exe"));
  }
  EXPECT_FALSE(FileExistsW(dir / L"second.exe"));
  {
    BackgroundRemoval removal;
    ASSERT_TRUE(WriteFileBytes(dir / L"third.exe", large));
    EXPECT_TRUE(removal.Start(dir / L"third.exe"));
  }
  EXPECT_FALSE(FileExistsW(dir / L"third.exe"));
}

// A file someone else holds without letting it be deleted stays, as it would for DeleteFileW,
// and the removal still ends; a file that is not there is no error either.
TEST(BackgroundRemovalTest, AFileHeldElsewhereStaysAndNothingWaits) {
  ScratchDir dir;
  const std::wstring path = dir / L"held.exe";
  ASSERT_TRUE(WriteFileBytes(path, "held"));
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_FALSE(RemoveFileClosingLast(path));
  {
    BackgroundRemoval removal;
    removal.Start(path);
    EXPECT_TRUE(removal.Wait());
    removal.Start(dir / L"missing.exe");
  }
  EXPECT_TRUE(FileExistsW(path));
  CloseHandle(held);
  EXPECT_TRUE(RemoveFileClosingLast(path));
  EXPECT_FALSE(FileExistsW(path));
}

}  // namespace
