#include "util/json.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_body.h"
#include "util/json_cursor.h"

namespace pw {
namespace {

using testing::StringSource;

// What the source says when the reader asks past the end of its data: a
// reader that asks for more than the value needs then sees that error.
const std::string kPastTheEnd = "read past the end of the test data";

Result<std::string> readAll(const std::string& data, std::size_t piece = 1 << 20) {
  StringSource source(data, piece);
  return readJsonValue(source);
}

TEST(JsonReaderTest, ReturnsTheFirstValueOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      // White space between tokens is left out, in strings it stays.
      {" \t\r\n{\"a\": [1 , -2.5e+3\n, true, false, null, \" x \\n \"]}  ",
       "{\"a\":[1,-2.5e+3,true,false,null,\" x \\n \"]}"},
      {"{\"mods\":[]}{\"mods\":[1]}", "{\"mods\":[]}"},
      {"{}<html>", "{}"},
      {"[]\xEF\xBB\xBF", "[]"},
      {"null garbage", "null"},
      {"\"s\\\"\"tail", "\"s\\\"\""},
      {"12", "12"},
      {"-0.5E-3,", "-0.5E-3"},
      {"01", "0"},  // a second number after the first value is not looked at
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
      Result<std::string> got = readAll(c.in, piece);
      ASSERT_TRUE(got) << c.in << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

// A value that closes with a bracket, quote or literal needs no byte after
// it: the source must not be asked again (it would fail, as a body that has
// not ended would block).
TEST(JsonReaderTest, DoesNotReadPastTheValue) {
  for (std::string doc :
       {"{\"mods\":[{\"fullName\":\"a\"}]}", "[1,2]", "\"s\"", "null", "true", "  {}"}) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
      StringSource source(doc, piece, kPastTheEnd);
      Result<std::string> got = readJsonValue(source);
      ASSERT_TRUE(got) << doc << ": " << got.error().text();
      EXPECT_EQ(*got, doc.substr(doc.find_first_not_of(' '))) << doc;
    }
  }
  // A number ends only at the byte after it, so there the error shows.
  StringSource source("12", 1, kPastTheEnd);
  Result<std::string> got = readJsonValue(source);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), kPastTheEnd);
}

TEST(JsonReaderTest, Errors) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "EOF"},
      {" \t\r\n ", "EOF"},
      {"{", "unexpected EOF"},
      {"{\"mods\":[{\"fullName\":\"a\"", "unexpected EOF"},
      {"{\"a\":", "unexpected EOF"},
      {"\"abc", "unexpected EOF"},
      {"\"\\u12", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"1.", "unexpected EOF"},
      {"1e+", "unexpected EOF"},
      {"[1", "unexpected EOF"},
      {"\xEF\xBB\xBF{}", "invalid character '\\ufeff' looking for beginning of value"},
      {"<!DOCTYPE html>", "invalid character '<' looking for beginning of value"},
      {"\v{}", "invalid character '\\x0b' looking for beginning of value"},
      {"[\xFF]", "invalid character '\\xff' looking for beginning of value"},
      {"[\xF0\x9F\x98\x80]", "invalid character '\\U0001f600' looking for beginning of value"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"{a:1}", "invalid character 'a' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"{\"a\":1\xC5\xBC}", "invalid character '\\u017c' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[+1]", "invalid character '+' looking for beginning of value"},
      {"[-]", "invalid character ']' in numeric literal"},
      {"[1.]", "invalid character ']' after decimal point in numeric literal"},
      {"[1e]", "invalid character ']' in exponent of numeric literal"},
      {"[tru]", "invalid character ']' in literal true (expecting 'e')"},
      {"[nil]", "invalid character 'i' in literal null (expecting 'u')"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {std::string("\"a\0\"", 4), "invalid character '\\x00' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{1} << 20}) {
      Result<std::string> got = readAll(c.in, piece);
      ASSERT_FALSE(got) << c.in << " gave " << *got;
      EXPECT_EQ(got.error().text(), c.want) << c.in;
    }
  }
}

TEST(JsonReaderTest, SourceErrorsComeUnchanged) {
  StringSource source("{\"mods\":[", 4, kPastTheEnd);
  Result<std::string> got = readJsonValue(source);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), kPastTheEnd);
}

TEST(JsonReaderTest, DepthLimit) {
  const auto nested = [](std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += i % 2 ? "[" : "{\"a\":";
    for (std::size_t i = depth; i-- > 0;) s += i % 2 ? "]" : "}";
    return s;
  };
  Result<std::string> ok = readAll(nested(kJsonMaxDepth));
  ASSERT_TRUE(ok) << ok.error().text();

  Result<std::string> deep = readAll(nested(kJsonMaxDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "exceeded max depth");
  // Past the limit the scan stops at once, before the document ends.
  Result<std::string> open = readAll(std::string(1'000'000, '['));
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().text(), "exceeded max depth");

  // The cursor walks such a value without recursion.
  JsonCursor cursor(*ok);
  cursor.skipValue();
}

}  // namespace
}  // namespace pw
