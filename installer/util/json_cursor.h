// JsonCursor walks a JSON text that readJsonValue (json.h) has checked, so
// that a decoder can fill typed records by key; with it, the helpers such a
// decoder needs: type names, the type error and the match of a key.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "util/error.h"

namespace pw {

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
