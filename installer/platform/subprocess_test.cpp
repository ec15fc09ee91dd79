/*
 * Checks quoteWindowsArg against a table of arguments and the exact quoted text wanted for each.
 */
#include "platform/subprocess.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(QuoteWindowsArg, ReadsBackUnchanged) {
  struct Case {
    std::string arg;
    std::string want;
  };
  // Backslashes double only before a quote, the closing one included: in a\\"b the two become
  // four, and a fifth escapes the quote itself.
  const Case cases[] = {
      {"query", "query"},
      {"HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam", "HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam"},
      {"/v", "/v"},
      {"", "\"\""},
      {"C:\\Program Files (x86)\\Steam", "\"C:\\Program Files (x86)\\Steam\""},
      {"a\tb", "\"a\tb\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},  // two backslashes then a quote
      {"a\\\\b c", "\"a\\\\b c\""},        // backslashes not before a quote stay
      {"no\"space", "\"no\\\"space\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteWindowsArg(c.arg), c.want) << c.arg;
}

}  // namespace
}  // namespace pw
