/*
 * Checks how the cursor decodes strings and walks nested values, and how keys are matched. Text
 * for the cursor first goes through readAll, because the cursor relies on syntax that
 * readJsonValue has accepted; the key test calls its function directly. The cursor only views the
 * text, so the tests keep the Result that holds it alive while the cursor is in use.
 */
#include "util/json_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "util/json.h"

namespace pw {
namespace {

// `data` as the reader checks it and hands it on to a cursor.
Result<std::string> readAll(std::string_view data) {
  TextSource source(data);
  return readJsonValue(source);
}

TEST(JsonCursorTest, ReadString) {
  struct Case {
    // Raw literals hand the backslashes to the reader as they stand; the byte-level cases use
    // plain literals so that \x can place exact bytes.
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
    // nextElement does not move past an element, so each one is skipped before the next call.
    c.skipValue();
  }
  EXPECT_FALSE(c.nextElement());
  ASSERT_TRUE(c.nextKey(key));
  EXPECT_EQ(key, "skip");
  // The string "}]" inside this value would close it early if its brackets were counted.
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
    // The index into the names given below, or -1 for no match; a trailing blank is enough to
    // miss.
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
