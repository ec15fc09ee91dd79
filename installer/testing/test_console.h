// Test helper: captures what the console's line kinds write. For tests only.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/console.h"

namespace pw::testing {

/// Collects console output from construction to destruction.
class CapturedOutput {
 public:
  CapturedOutput() {
    previous_ = setOutputSink([this](std::string_view text) {
      text_.append(text);
      ++writes_;
    });
  }
  ~CapturedOutput() { setOutputSink(std::move(previous_)); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  /// The output so far; the capture starts again empty.
  std::string take() { return std::exchange(text_, {}); }
  /// How many writes reached the console.
  int writes() const { return writes_; }

 private:
  OutputSink previous_;
  std::string text_;
  int writes_ = 0;
};

}  // namespace pw::testing
