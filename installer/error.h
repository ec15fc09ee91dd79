// Error values: every fallible operation returns Result<T> or Status.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace pw {

/// A failure with the text shown to the player. An error that wraps another
/// (a prefix put in front of it) keeps the inner error reachable through
/// cause().
class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  /// The wrapped error, or nullptr when this error wraps none.
  const Error* cause() const { return cause_.get(); }

  /// True when the failure came from a file that another program holds
  /// open (Windows' sharing and lock violations), here or in a wrapped error.
  bool inUse() const { return inUse_ || (cause_ != nullptr && cause_->inUse()); }
  /// Marks the error as coming from a file in use; returns it.
  Error& markInUse() {
    inUse_ = true;
    return *this;
  }

  /// Returns an error whose text is prefix followed by inner's text, with
  /// inner reachable through cause().
  static Error wrap(std::string_view prefix, Error inner) {
    Error outer(std::string(prefix) + inner.text());
    outer.cause_ = std::make_shared<const Error>(std::move(inner));
    return outer;
  }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  bool inUse_ = false;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

/// Shorthand for returning a failure: `return fail("text");`.
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace pw
