// Shared pieces of the fuzz targets: the fuzzer's input as text and a way
// to stop with a message when a property does not hold.
#pragma once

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

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace pw::fuzz
