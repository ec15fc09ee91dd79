/*
 * Trims, lower-cases and compares UTF-8 text one decoded character at a time, and formats names
 * and times for output. The text loops share one pattern: decode a character, act on it, then drop
 * exactly the bytes it took, which is at least one, so they end on invalid input too. Case rules
 * come from tables searched by binary search.
 */
#include "util/text.h"

#include <algorithm>
#include <cstdio>

#include "util/case_tables.h"
#include "util/utf8.h"

namespace pw {

namespace {

// The table must be sorted by `from` for the binary search to work. A character with no entry maps
// to itself.
char32_t lookup(const CasePair* table, std::size_t size, char32_t c) {
  const CasePair* end = table + size;
  const CasePair* it =
      std::lower_bound(table, end, c, [](const CasePair& p, char32_t v) { return p.from < v; });
  return it != end && it->from == c ? it->to : c;
}

char32_t simpleFold(char32_t c) { return lookup(kSimpleFold, kSimpleFoldSize, c); }

}  // namespace

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trimSpace(std::string_view text) {
  while (!text.empty()) {
    const DecodedRune r = decodeRune(text);
    if (!r.valid || !isUnicodeSpace(r.rune)) break;
    text.remove_prefix(r.size);
  }
  while (!text.empty()) {
    // The first loop may have emptied the text, and decodeLastRune() needs at least one byte,
    // hence the fresh check.
    const DecodedRune r = decodeLastRune(text);
    if (!r.valid || !isUnicodeSpace(r.rune)) break;
    text.remove_suffix(r.size);
  }
  return std::string(text);
}

std::string toLowerSimple(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedRune r = decodeRune(text);
    if (r.valid) {
      appendRune(out, lookup(kSimpleLower, kSimpleLowerSize, r.rune));
    } else {
      out.append(text.substr(0, r.size));
    }
    text.remove_prefix(r.size);
  }
  return out;
}

bool equalFoldSimple(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const DecodedRune ra = decodeRune(a);
    const DecodedRune rb = decodeRune(b);
    if (ra.valid && rb.valid) {
      if (ra.rune != rb.rune && simpleFold(ra.rune) != simpleFold(rb.rune)) return false;
    } else if (a.substr(0, ra.size) != b.substr(0, rb.size)) {
      // Bytes that are not UTF-8 match only the same bytes.
      return false;
    }
    // Each side advances by its own size, since equal characters may differ in length: "k" takes
    // one byte, the Kelvin sign three.
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
  }
  return a.empty() && b.empty();
}

std::string quotedText(std::string_view name) {
  std::string out = "\"";
  // As a signed char, bytes from 0x80 up would be negative, pass the test below 0x20 and be
  // escaped, breaking UTF-8 letters.
  for (unsigned char c : name) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      // Room for a backslash, "x", two hex digits and the closing NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string utcTimeText(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Rounding down, not towards zero, keeps the time of day from going negative before 1970: half a
  // second before the epoch gives 23:59:59 of the day before.
  const auto secs = floor<seconds>(time);
  const auto day = floor<days>(secs);
  const year_month_day date{day};
  const hh_mm_ss clock{secs - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace pw
