// Reading a support log back in tests. For tests only.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testing/test_temp_dir.h"

namespace pw::testing {

/// The lines of the log file at `path` without their time stamps; every
/// line must start with one and end with "\n".
inline std::vector<std::string> readLogLines(const std::string& path) {
  static const std::regex kLine(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ  (.*)$)");
  std::vector<std::string> lines;
  const std::string text = readTestFile(path);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::smatch match;
    const std::string line = text.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(line, match, kLine)) << line;
    lines.push_back(match.size() > 1 ? match[1].str() : line);
  }
  EXPECT_EQ(start, text.size()) << "the last line is not ended";
  return lines;
}

}  // namespace pw::testing
