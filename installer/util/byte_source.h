// A stream of bytes to pull from: a response body, a text in memory.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/error.h"

namespace pw {

/// A stream of bytes for the reader to pull from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Reads up to `size` bytes, blocking until at least one byte is there or
  /// the stream has ended; 0 means it has ended.
  [[nodiscard]] virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

/// A text in memory as a ByteSource.
class TextSource final : public ByteSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  [[nodiscard]] Result<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t n = size < text_.size() ? size : text_.size();
    text_.copy(buffer, n);
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
};

}  // namespace pw
