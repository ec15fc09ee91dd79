// Gzip decoding of a response body on any bytes, read in pieces whose size
// the input's first byte picks. A read either gives bytes, ends, or fails;
// after an end or a failure nothing more comes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "net/gzip.h"
#include "testing/test_body.h"

namespace {

// Decoded output is capped: a small input may expand a thousandfold.
constexpr std::size_t kOutputCap = 64 * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 31 + 1;
  auto body = pw::gunzipBody(std::make_unique<pw::testing::StringBody>(
      std::string(pw::fuzz::asText(data + 1, size - 1)), piece * 7));
  std::vector<char> buffer(piece);
  std::size_t total = 0;
  for (;;) {
    auto n = body->read(buffer.data(), buffer.size());
    if (!n) {
      if (n.error().text().empty()) pw::fuzz::failProperty("an error without a text");
      return 0;
    }
    if (*n > buffer.size()) pw::fuzz::failProperty("a read gave more than it was asked");
    if (*n == 0) break;
    total += *n;
    if (total > kOutputCap) return 0;
  }
  auto after = body->read(buffer.data(), buffer.size());
  if (after && *after != 0) pw::fuzz::failProperty("bytes after the end");
  return 0;
}
