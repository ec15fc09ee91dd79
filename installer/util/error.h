// Error values: every fallible operation returns Result<T> or Status.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace pw {

/// What a failure is, where a caller acts on more than its text.
enum class ErrorKind {
  Other,
  /// The server's certificate did not pass the check (unknown issuer, name
  /// of another host, expired, revoked, ...): the server's fault, not the
  /// connection's.
  Certificate,
  /// A file that another program holds open (Windows' sharing and lock
  /// violations, a running program's image): closing the game may help.
  FileInUse,
  /// A request that may well work when tried again: the connection could
  /// not be made, broke or timed out, the answer was cut off, or the
  /// server answered 5xx.
  Transient,
  /// The server pushes back: it refused or reset the connection, or
  /// answered 429 or 503. Worth waiting out, with fewer requests at once.
  Busy,
  /// A proxy asks for a user name and password (407).
  ProxyAuth,
  /// The disk is full (or the user's quota used up): freeing space helps.
  DiskFull,
  /// What the server sent is wrong in a way only its admin can mend: a 4xx
  /// answer, an archive of another size or hash or a damaged one, a name
  /// the program refuses, a package listed twice.
  BadPackage,
  /// More than the program takes: a catalogue past its caps, or memory run
  /// out while holding it.
  TooLarge,
};

/// A failure with the text shown to the player. An error that wraps another
/// (a prefix put in front of it) keeps the inner error reachable through
/// cause().
class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::Other)
      : text_(std::move(text)), kind_(kind) {}

  const std::string& text() const { return text_; }
  /// The kind given when the error was made; a wrapping error has the kind
  /// of the error it wraps.
  ErrorKind kind() const { return kind_; }
  /// The wrapped error, or nullptr when this error wraps none.
  const Error* cause() const { return cause_.get(); }

  /// Sets the kind; returns the error.
  Error& setKind(ErrorKind kind) {
    kind_ = kind;
    return *this;
  }

  /// Returns an error whose text is prefix followed by inner's text, with
  /// inner reachable through cause().
  static Error wrap(std::string_view prefix, Error inner) {
    Error outer(std::string(prefix) + inner.text(), inner.kind());
    outer.cause_ = std::make_shared<const Error>(std::move(inner));
    return outer;
  }

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::Other;
  std::shared_ptr<const Error> cause_;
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
