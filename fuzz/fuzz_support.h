// Shared pieces of the fuzz targets: byte sources over the fuzzer's input
// and a way to stop with a message when a property does not hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace pw::fuzz {

/// Reports a broken property and aborts, which libFuzzer records as a
/// crash together with the input.
[[noreturn]] inline void failProperty(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

/// Hands out `data` in reads of at most `piece` bytes, so that a reader
/// meets its input cut at every possible place.
class Pieces {
 public:
  Pieces(std::string_view data, std::size_t piece)
      : data_(data), piece_(std::max<std::size_t>(piece, 1)) {}
  std::size_t take(char* buffer, std::size_t size) {
    const std::size_t n = std::min({size, piece_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buffer);
    pos_ += n;
    return n;
  }

 private:
  std::string_view data_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace pw::fuzz
