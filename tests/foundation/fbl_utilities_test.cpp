#include "foundation/fbl_utilities.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string Escaped(const char* text, bool pattern) {
  std::unique_ptr<char[]> out(EscapeString(text, pattern));
  return out.get();
}

}  // namespace

TEST(Utilities, EscapeString) {
  EXPECT_EQ(Escaped("it's (a)", true), "it\\'s \\(a\\)");
  EXPECT_EQ(Escaped("it's (a)", false), "it\\'s (a)");
  EXPECT_EQ(Escaped("a.b?[c]*+,-", true), "a\\.b\\?\\[c\\]*+,-");
  EXPECT_EQ(Escaped("a.b?[c]", false), "a.b?[c]");
  EXPECT_EQ(Escaped("", true), "");
  EXPECT_EQ(EscapeString(nullptr, true), nullptr);
  // A trailing backslash must not escape the quote that closes the literal.
  EXPECT_EQ(Escaped("C:\\dir\\", false), "C:\\\\dir\\\\");
  // The worst case fills the whole 2n + 1 buffer.
  EXPECT_EQ(Escaped("''\\\\", false), "\\'\\'\\\\\\\\");
}

TEST(Utilities, AvailableRamIsSomething) { EXPECT_GT(FBL_GetAvailableRAM(), 0u); }
