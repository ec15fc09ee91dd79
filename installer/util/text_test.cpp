#include "util/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "util/utf8.h"

namespace pw {
namespace {

TEST(TextTest, UtcTimeIsToTheSecond) {
  using namespace std::chrono;
  EXPECT_EQ(utcTimeText(system_clock::time_point{}), "1970-01-01T00:00:00Z");
  // 2028-02-29 23:59:59.999 UTC: a leap day, the fraction dropped.
  EXPECT_EQ(utcTimeText(system_clock::time_point{seconds{1835481599} + milliseconds{999}}),
            "2028-02-29T23:59:59Z");
}

TEST(TextTest, IsUnicodeSpace) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(isUnicodeSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Zero-width space, BOM, next to the ranges, and the separators' neighbours.
  for (char32_t c :
       {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x1FFF, 0x200B, 0x202A, 0x2060, 0xFEFF, 0x180E}) {
    EXPECT_FALSE(isUnicodeSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(TextTest, TrimSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\u00A0\u3000C:\\Gry\\REPO\u2028\u0085", "C:\\Gry\\REPO"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
      {" \xC2 ", "\xC2"},                  // invalid byte kept, spaces around it go
      {"\xA0 x", "\xA0 x"},                // a lone continuation byte is no space
      {"x \xE3\x80", "x \xE3\x80"},        // cut sequence at the end stays
  };
  for (const Case& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(TextTest, ToLowerSimple) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"BepInEx-BepInExPack", "bepinex-bepinexpack"},
      {"ZAŻÓŁĆ GĘŚLĄ JAŹŃ", "zażółć gęślą jaźń"},
      {"ΣΑΣ Ω", "σασ ω"},            // simple mapping: no final sigma
      {"\u0130", "i"},               // simple mapping of capital I with dot
      {"\u212A\u2126", "kω"},        // Kelvin and Ohm signs
      {"\u1E9E", "\u00DF"},          // capital sharp s
      {"\u01C5", "\u01C6"},          // title-case digraph
      {"\U00010400", "\U00010428"},  // Deseret, four bytes
      {"straße ß", "straße ß"},
      {"A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3"},  // invalid bytes kept
  };
  for (const Case& c : cases) EXPECT_EQ(toLowerSimple(c.in), c.want) << c.in;
}

TEST(TextTest, EqualFoldSimple) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"", "", true},
      {"fullName", "FULLNAME", true},
      {"fullName", "full_name", false},
      {"fullName", "fullNam", false},
      {"k", "\u212A", true},  // Kelvin sign folds with k and K
      {"K", "\u212A", true},
      {"s", "\u017F", true},       // long s folds with s
      {"\u03C3", "\u03C2", true},  // sigma and final sigma
      {"\u00C5", "\u212B", true},  // Angstrom sign
      {"\u00DF", "\u1E9E", true},
      {"\u00DF", "ss", false},  // simple folding: no expansion
      {"i", "\u0130", false},   // Turkic i has no simple folding
      {"I", "\u0131", false},
      {"\u0141\u00D3D\u0179", "łódź", true},
      {"\xFF", "\xFF", true},
      {"\xFF", "\xFE", false},  // invalid bytes match only themselves
      {"\xFF", "\uFFFD", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalFoldSimple(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(equalFoldSimple(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

TEST(Utf8Test, DecodeRune) {
  struct Case {
    std::string in;
    char32_t rune;
    std::size_t size;
    bool valid;
  } cases[] = {
      {"a", 'a', 1, true},
      {"\xC5\xBC", 0x17C, 2, true},
      {"\xEF\xBB\xBF", 0xFEFF, 3, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xC0\xAF", kReplacementChar, 1, false},          // overlong lead
      {"\xE0\x80\x80", kReplacementChar, 1, false},      // overlong three bytes
      {"\xED\xA0\x80", kReplacementChar, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", kReplacementChar, 1, false},  // past U+10FFFF
      {"\xE2\x82", kReplacementChar, 2, false},          // cut short: maximal subpart
      {"\xF0\x9F\x98"
       "a",
       kReplacementChar, 3, false},
      {"\x80", kReplacementChar, 1, false},
  };
  for (const Case& c : cases) {
    const DecodedRune r = decodeRune(c.in);
    EXPECT_EQ(r.rune, c.rune) << c.in;
    EXPECT_EQ(r.size, c.size) << c.in;
    EXPECT_EQ(r.valid, c.valid) << c.in;
  }
}

TEST(Utf8Test, ValidUtf8) {
  // A Polish folder name as UTF-8, then as `reg` writes it in code pages
  // 852 and 437.
  struct Case {
    std::string in;
    bool valid;
  } cases[] = {
      {"", true},
      {"    InstallPath    REG_SZ    C:\\Steam\r\n", true},
      {"C:\\Steam \u0141\u00F3d\u017A", true},
      {"C:\\Steam \235\242d\253", false},  // code page 852
      {"C:\\Steam L\242dz", false},        // code page 437
      {"\xF0\x9F\x98\x80", true},
      {"ends cut short \xC5", false},
      {"\xED\xA0\x80", false},  // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(isValidUtf8(c.in), c.valid) << c.in;
}

TEST(Utf8Test, AppendRuneRoundTrips) {
  for (char32_t c : {0x0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}) {
    std::string s;
    appendRune(s, c);
    const DecodedRune r = decodeRune(s);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.rune, c);
    EXPECT_EQ(r.size, s.size());
  }
  std::string s;
  appendRune(s, 0xD800);
  appendRune(s, 0x110000);
  EXPECT_EQ(s, "\uFFFD\uFFFD");
}

}  // namespace
}  // namespace pw
