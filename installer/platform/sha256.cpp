/*
 * The part of Sha256 that does not depend on the platform's hash state, which stays an incomplete
 * type here, and the hexadecimal writer.
 */
#include "platform/sha256.h"

#include <utility>

namespace pw {

Sha256::Sha256(StatePtr state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

std::string hexDigits(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: 0xa0 gives "a0".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xf];
  }
  return out;
}

}  // namespace pw
