/*
 * Pins the two-word password hash, its hexadecimal text form and the pseudo-random generator to
 * exact values. The hash tests share a helper that returns both words by value; the generator
 * tests keep their state in a struct that each draw advances, so the order of the draws matters.
 */
#include "foundation/fbl_password.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Hash {
  u32 w0, w1;
};

Hash HashOf(const char* password) {
  u32 r[2];
  OBL_HashPassword(r, password);
  return {r[0], r[1]};
}

}  // namespace

// The words are stored in every file header: they must never change.
TEST(Password, HashOfFixedInputs) {
  const struct {
    const char* password;
    u32 w0, w1;
  } cases[] = {
      {"", 0x2F6B1D35, 0x1A3C5E71},
      {"secret", 0x73D62DF4, 0x3EC2B404},
      {"Pass Word\t1", 0x6F3D143A, 0x62B79141},
      {"\xE9t\xE9", 0x33612674, 0x6195DC8B},  // bytes above 0x7F count as unsigned
  };
  for (const auto& c : cases) {
    Hash h = HashOf(c.password);
    EXPECT_EQ(h.w0, c.w0) << c.password;
    EXPECT_EQ(h.w1, c.w1) << c.password;
  }
  std::string longText(200, 'a');
  Hash h = HashOf(longText.c_str());
  EXPECT_EQ(h.w0, 0x49E08C76u);
  EXPECT_EQ(h.w1, 0x17DC23E3u);
}

TEST(Password, BlanksAndTabsDoNotCount) {
  Hash plain = HashOf("PassWord1");
  for (const char* spaced : {" PassWord1", "Pass Word\t1", "\tP a s s W o r d 1  "}) {
    Hash h = HashOf(spaced);
    EXPECT_EQ(h.w0, plain.w0) << spaced;
    EXPECT_EQ(h.w1, plain.w1) << spaced;
  }
  // Blank-only and null passwords mix nothing in, so they must give the same starting words as the
  // empty one.
  Hash seeds = HashOf("");
  for (const char* blank : {" ", "\t \t", static_cast<const char*>(nullptr)}) {
    Hash h = HashOf(blank);
    EXPECT_EQ(h.w0, seeds.w0);
    EXPECT_EQ(h.w1, seeds.w1);
  }
  EXPECT_NE(HashOf("ab").w0, HashOf("ba").w0);
  // The top bit of a word is cleared in the result, so it fits 31 bits.
  EXPECT_EQ(HashOf("any password").w0 & 0x80000000u, 0u);
}

TEST(Password, ScrambledFormIsSixteenHexDigits) {
  char text[17];
  // The filler proves that the call writes the terminator itself: 16 digits plus a NUL fill all 17
  // bytes.
  std::memset(text, 'x', sizeof text);
  OBL_MakeScrambledPassword(text, "secret");
  EXPECT_STREQ(text, "73d62df43ec2b404");
  OBL_MakeScrambledPassword(text, "");
  EXPECT_STREQ(text, "2f6b1d351a3c5e71");
}

TEST(Password, RandomSequence) {
  rand_struct r;
  OBL_RandomInit(&r, 12345 + 0x3FFFFFFF, 67890);  // seeds are reduced modulo the maximum
  EXPECT_EQ(r.max_value, 0x3FFFFFFFu);
  EXPECT_EQ(r.seed1, 12345u);
  const double expected[] = {9.771902123253701e-05, 0.000454134308224669, 0.001977545211070725};
  // Each value is the updated seed1 over max_value; the third is 2123373 / 1073741823, about
  // 0.0019775.
  for (double e : expected) EXPECT_DOUBLE_EQ(OBL_Rnd(&r), e);
  EXPECT_EQ(r.seed1, 2123373u);
  EXPECT_EQ(r.seed2, 2783910u);
  for (int i = 0; i < 1000; ++i) {
    double v = OBL_Rnd(&r);
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 1.0);
  }
}

TEST(Password, UnseededGeneratorSeedsItselfInsteadOfDividingByZero) {
  rand_struct r;
  double v = OBL_Rnd(&r);
  // The seeds it picks are not fixed, so only the maximum and the range are checked.
  EXPECT_EQ(r.max_value, 0x3FFFFFFFu);
  EXPECT_GE(v, 0.0);
  EXPECT_LT(v, 1.0);
}
