#include <gtest/gtest.h>

#include "app/RunSettings.h"

TEST(CommandLineTest, Placeholder) {
  RunSettings s;
  ExcludedAppList ex;
  ASSERT_TRUE(ParseCommandLine(L"x.exe /silent", s, ex));
  EXPECT_TRUE(s.silent);
}
