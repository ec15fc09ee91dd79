#include "util/json.h"

#include <gtest/gtest.h>

#include <string>

namespace pw {
namespace {

// Hands out `data` in pieces of at most `piece` bytes. Once it is all out,
// a further read ends the stream, or fails when `failAfter` is set: a
// reader that asks for more than the value needs then sees that error.
class PieceSource final : public ByteSource {
 public:
  PieceSource(std::string data, std::size_t piece, bool failAfter = false)
      : data_(std::move(data)), piece_(piece), failAfter_(failAfter) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    ++reads_;
    if (pos_ == data_.size()) {
      if (failAfter_) return fail("read past the end of the test data");
      return 0;
    }
    const std::size_t n = std::min({size, piece_, data_.size() - pos_});
    data_.copy(buffer, n, pos_);
    pos_ += n;
    return n;
  }

  std::size_t reads() const { return reads_; }

 private:
  std::string data_;
  std::size_t piece_;
  bool failAfter_;
  std::size_t pos_ = 0;
  std::size_t reads_ = 0;
};

Result<std::string> readAll(const std::string& data, std::size_t piece = 1 << 20) {
  PieceSource source(data, piece);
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
      PieceSource source(doc, piece, /*failAfter=*/true);
      Result<std::string> got = readJsonValue(source);
      ASSERT_TRUE(got) << doc << ": " << got.error().text();
      EXPECT_EQ(*got, doc.substr(doc.find_first_not_of(' '))) << doc;
    }
  }
  // A number ends only at the byte after it, so there the error shows.
  PieceSource source("12", 1, /*failAfter=*/true);
  Result<std::string> got = readJsonValue(source);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "read past the end of the test data");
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
  PieceSource source("{\"mods\":[", 4, /*failAfter=*/true);
  Result<std::string> got = readJsonValue(source);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "read past the end of the test data");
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

TEST(JsonCursorTest, ReadString) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u017C\u00e9")", "A\u017C\u00E9"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("\ud83d")", "\uFFFD"},                        // lone high surrogate
      {R"("\ude00x")", "\uFFFDx"},                      // lone low surrogate
      {R"("\ud83d\u0041")", "\uFFFDA"},                 // high, then no low
      {R"("\ud83d\ud83d\ude00")", "\uFFFD\U0001F600"},  // second high pairs
      {"\"za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 \xF0\x9F\x98\x80\"",
       "za\u017C\u00F3\u0142\u0107 \U0001F600"},
      {"\"a\xFF"
       "b\"",
       "a\uFFFDb"},
      {"\"\xE2\x82\"", "\uFFFD"},                  // cut sequence: one replacement
      {"\"\xC0\xAF\"", "\uFFFD\uFFFD"},            // overlong form
      {"\"\xED\xA0\x80\"", "\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
  };
  for (const Case& c : cases) {
    Result<std::string> text = readAll(c.in);
    ASSERT_TRUE(text) << c.in << ": " << text.error().text();
    JsonCursor cursor(*text);
    EXPECT_EQ(cursor.peek(), JsonType::String);
    EXPECT_EQ(cursor.readString(), c.want) << c.in;
  }
}

TEST(JsonCursorTest, WalksObjectsAndArrays) {
  Result<std::string> text =
      readAll(R"({ "a" : [ 1 , {"x":[[]]}, "s", null ] , "skip":{"k":[1,{"z":"}]"}]}, "b":true })");
  ASSERT_TRUE(text);
  JsonCursor c(*text);
  ASSERT_EQ(c.peek(), JsonType::Object);
  c.enter();
  std::string key;
  ASSERT_TRUE(c.nextKey(key));
  EXPECT_EQ(key, "a");
  ASSERT_EQ(c.peek(), JsonType::Array);
  c.enter();
  const JsonType want[] = {JsonType::Number, JsonType::Object, JsonType::String, JsonType::Null};
  for (JsonType type : want) {
    ASSERT_TRUE(c.nextElement());
    EXPECT_EQ(c.peek(), type);
    c.skipValue();
  }
  EXPECT_FALSE(c.nextElement());
  ASSERT_TRUE(c.nextKey(key));
  EXPECT_EQ(key, "skip");
  c.skipValue();
  ASSERT_TRUE(c.nextKey(key));
  EXPECT_EQ(key, "b");
  EXPECT_EQ(c.peek(), JsonType::Boolean);
  c.skipValue();
  EXPECT_FALSE(c.nextKey(key));
}

TEST(JsonKeyTest, MatchJsonKey) {
  struct Case {
    std::string key;
    int want;
  } cases[] = {
      {"fullName", 0},   {"FULLNAME", 0}, {"fullname", 0},  {"name", 1}, {"full_name", -1},
      {"fullName ", -1}, {"", -1},        {"mod\u017F", 2},  // long s folds with s
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchJsonKey(c.key, {"fullName", "name", "mods"}), c.want) << c.key;
  }
  // An exact match wins over an earlier match under folding.
  EXPECT_EQ(matchJsonKey("Key", {"key", "Key"}), 1);
}

}  // namespace
}  // namespace pw
