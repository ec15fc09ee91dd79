#include "util/ascii.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(Ascii, FoldsOnlyTheAsciiLetters) {
  EXPECT_EQ(asciiLowered("ReG_SZ @[`{ 09"), "reg_sz @[`{ 09");
  EXPECT_EQ(asciiUppered("ReG_sz @[`{ 09\xC5\x82"), "REG_SZ @[`{ 09\xC5\x82");
  EXPECT_EQ(asciiUpper('z'), 'Z');
  EXPECT_EQ(asciiUpper('{'), '{');
  // UTF-8 bytes stay as they are: "Ł" is not "ł" here.
  EXPECT_EQ(asciiLowered("\xC5\x81"), "\xC5\x81");
  EXPECT_TRUE(equalsAsciiFold("Content-Encoding", "content-ENCODING"));
  EXPECT_FALSE(equalsAsciiFold("gzip", "gzip "));
  EXPECT_FALSE(equalsAsciiFold("@", "`"));  // 0x40 and 0x60 differ by the case bit only
  EXPECT_FALSE(equalsAsciiFold("\xC5\x81", "\xC5\x82"));
}

TEST(Ascii, HexDigitValues) {
  struct Case {
    char c;
    int value;
  } cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1},
               {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\0', -1}};
  for (const auto& c : cases) EXPECT_EQ(hexDigitValue(c.c), c.value) << c.c;
}

}  // namespace
}  // namespace pw
