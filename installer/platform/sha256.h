// SHA-256 of a byte stream, computed by the platform's own implementation:
// CNG (BCrypt) on Windows, libcrypto on other systems.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "util/error.h"

namespace pw {

/// Hashes bytes fed in pieces. Not copyable; movable.
class Sha256 {
 public:
  /// A fresh hash, or the system's error when none can be made.
  [[nodiscard]] static Result<Sha256> make();

  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  /// Adds `size` bytes to the hash.
  [[nodiscard]] Status update(const void* data, std::size_t size);
  /// Ends the hash and returns its 64 lower-case hexadecimal digits. The
  /// object takes no further bytes afterwards.
  [[nodiscard]] Result<std::string> finishHex();

  struct State;

 private:
  // Each platform's file defines State and how it is freed; the rest of the
  // class is shared.
  struct FreeState {
    void operator()(State* state) const;
  };
  using StatePtr = std::unique_ptr<State, FreeState>;

  explicit Sha256(StatePtr state);
  StatePtr state_;
};

/// The 64 lower-case hexadecimal digits of 32 bytes.
std::string hexDigits(const unsigned char* bytes, std::size_t size);

}  // namespace pw
