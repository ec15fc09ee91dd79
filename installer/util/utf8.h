// UTF-8 decoding and encoding, shared by the text rules and the JSON reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pw {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune;     // kReplacementChar when !valid
  std::size_t size;  // bytes taken, at least 1
  bool valid;
};

/// Decodes the character at the start of the non-empty `text`. Overlong
/// forms, surrogates and values past U+10FFFF are invalid. An invalid
/// sequence takes its maximal subpart (the longest start of a well-formed
/// sequence, at least one byte), so that a caller replacing each invalid
/// sequence with U+FFFD follows Unicode's recommended practice.
DecodedRune decodeRune(std::string_view text);

/// Decodes the character at the end of the non-empty `text`; an invalid
/// ending takes one byte.
DecodedRune decodeLastRune(std::string_view text);

/// True when all of `text` is well-formed UTF-8 (as decodeRune() judges
/// each character); the empty text is.
bool isValidUtf8(std::string_view text);

/// Appends the UTF-8 form of `rune`; surrogates and values past U+10FFFF
/// append U+FFFD.
void appendRune(std::string& out, char32_t rune);

}  // namespace pw
