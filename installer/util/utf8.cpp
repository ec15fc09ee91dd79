/*
 * Converts between UTF-8 bytes and code points. decodeRune() alone holds the rules for what is
 * well formed; decodeLastRune() and isValidUtf8() call it and so agree with it. Neither decoder
 * checks for empty text, so callers must.
 */
#include "util/utf8.h"

namespace pw {

namespace {

constexpr DecodedRune invalid(std::size_t size) { return {kReplacementChar, size, false}; }

}  // namespace

DecodedRune decodeRune(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  // The range allowed for the second byte depends on the lead byte; this is
  // what rules out overlong forms, surrogates and values past U+10FFFF.
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  char32_t rune;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    rune = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    rune = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    rune = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return invalid(1);
  }

  for (std::size_t i = 1; i < length; ++i) {
    // The size returned covers only the bytes accepted so far, so the byte that failed is decoded
    // afresh as a possible start. E2 82 at the end of the text gives 2, ED A0 gives 1.
    if (i >= text.size()) return invalid(i);
    const unsigned char b = byte(i);
    if (b < low || b > high) return invalid(i);
    // Only the second byte has a narrowed range; later ones may be any continuation byte.
    low = 0x80;
    high = 0xBF;
    // Each continuation byte adds six bits: for C5 BC, 5 shifted by six is 0x140, and 0x3C makes
    // it 0x17C.
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, length, true};
}

DecodedRune decodeLastRune(std::string_view text) {
  const std::size_t end = text.size();
  // A character has at most four bytes, so the search for its lead byte goes no further back.
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  for (std::size_t start = end; start-- > limit;) {
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) {
      const DecodedRune r = decodeRune(text.substr(start));
      // The character must also reach the end: in "a" followed by 0x80, the "a" is valid but
      // leaves a stray byte.
      if (r.valid && start + r.size == end) return r;
      break;
    }
  }
  return invalid(1);
}

bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const DecodedRune r = decodeRune(text);
    if (!r.valid) return false;
    text.remove_prefix(r.size);
  }
  return true;
}

void appendRune(std::string& out, char32_t rune) {
  if ((rune >= 0xD800 && rune <= 0xDFFF) || rune > 0x10FFFF) rune = kReplacementChar;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

}  // namespace pw
