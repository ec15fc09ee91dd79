// A streaming JSON reader (RFC 8259) in two steps: readJsonValue pulls the
// first JSON value of a byte stream and checks its syntax; JsonCursor then
// walks the checked text so that a decoder can fill typed records by key.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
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

/// Arrays and objects may nest this deep; the outermost counts as 1.
inline constexpr std::size_t kJsonMaxDepth = 10'000;

/// Reads the first JSON value from `source` and returns its text, checked
/// for syntax, with the white space outside strings left out. Reads no further than
/// that value needs: a value that ends with a closing bracket, a quote or a
/// literal's last letter ends there; a number ends at the first byte after
/// it (which is read but not examined) or at the end of the stream.
/// Memory grows with the value's tokens, not with the white space between
/// them; there is no size limit.
///
/// Errors: "EOF" when the stream holds only white space; "unexpected EOF"
/// when it ends inside the value; "exceeded max depth" past kJsonMaxDepth;
/// otherwise a syntax error such as
/// "invalid character '<' looking for beginning of value" (the character
/// quoted as in C: '\n', '\x00', '\ufeff' for characters past ASCII,
/// '\xff' for bytes that are not UTF-8). Errors of `source` come unchanged.
[[nodiscard]] Result<std::string> readJsonValue(ByteSource& source);

enum class JsonType { Null, Boolean, Number, String, Array, Object };

/// "null", "boolean", "number", "string", "array" or "object".
const char* jsonTypeName(JsonType type);

/// The decoding error for a value of type `found` where `expected` is
/// needed: "json: cannot decode <found> into <where> of type <expected>",
/// where <where> is `path` or, when `path` is empty, "value".
Error jsonTypeError(JsonType found, std::string_view path, std::string_view expected);

/// The index of the field name that `key` matches: an exact match first,
/// then one under simple case folding; -1 when none does.
int matchJsonKey(std::string_view key, std::initializer_list<std::string_view> names);

/// Appends `text` as a JSON string: quoted, with quotes, backslashes and
/// control characters escaped, every other byte as it stands.
void appendJsonString(std::string& out, std::string_view text);

/// Walks a JSON text that readJsonValue has returned. The text must be
/// valid: the cursor does not check syntax again. Every call reads the next
/// value or token after the white space before it.
class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {}

  /// The type of the next value, without moving past it.
  JsonType peek();
  /// Moves past the next value, whatever its type and nesting (no
  /// recursion, so depth costs no stack).
  void skipValue();
  /// Reads the next value, which must be a string, with every escape
  /// decoded. Unpaired surrogate escapes and bytes that are not UTF-8 become
  /// U+FFFD.
  std::string readString();
  /// Reads the next value, which must be a number, and returns its text as
  /// it stands ("12", "-0.5e3").
  std::string readNumberText();

  /// Moves into the object or array that is the next value.
  void enter();
  /// In an object: reads the next key and its colon and returns true, or
  /// moves past the closing brace and returns false.
  bool nextKey(std::string& key);
  /// In an array: returns true when another element follows (the cursor then
  /// stands before it), or moves past the closing bracket and returns false.
  bool nextElement();

 private:
  void skipSpace();
  void skipString();

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace pw
