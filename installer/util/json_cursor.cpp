// JsonCursor and the decoding helpers. The cursor trusts that its text has
// passed readJsonValue's syntax check, so it only looks at the bytes that
// tell one token from the next.
#include "util/json_cursor.h"

#include "util/ascii.h"
#include "util/text.h"
#include "util/utf8.h"

namespace pw {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

const char* jsonTypeName(JsonType type) {
  switch (type) {
    case JsonType::Null:
      return "null";
    case JsonType::Boolean:
      return "boolean";
    case JsonType::Number:
      return "number";
    case JsonType::String:
      return "string";
    case JsonType::Array:
      return "array";
    case JsonType::Object:
      return "object";
  }
  return "value";
}

Error jsonTypeError(JsonType found, std::string_view path, std::string_view expected) {
  std::string text = "json: cannot decode ";
  text += jsonTypeName(found);
  text += " into ";
  text += path.empty() ? std::string_view("value") : path;
  text += " of type ";
  text += expected;
  return Error(std::move(text));
}

// Two passes let an exact match anywhere in the list beat a folded match that stands earlier. In
// each pass the lowest matching index wins.
int matchJsonKey(std::string_view key, std::initializer_list<std::string_view> names) {
  int i = 0;
  for (std::string_view name : names) {
    if (key == name) return i;
    ++i;
  }
  i = 0;
  for (std::string_view name : names) {
    if (equalFoldSimple(key, name)) return i;
    ++i;
  }
  return -1;
}

void JsonCursor::skipSpace() {
  while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
}

JsonType JsonCursor::peek() {
  skipSpace();
  switch (text_[pos_]) {
    case 'n':
      return JsonType::Null;
    case 't':
    case 'f':
      return JsonType::Boolean;
    case '"':
      return JsonType::String;
    case '[':
      return JsonType::Array;
    case '{':
      return JsonType::Object;
    default:
      return JsonType::Number;
  }
}

void JsonCursor::skipString() {
  ++pos_;  // opening quote
  while (text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
  ++pos_;
}

// The loop ends once depth is back at 0, which for a string, number or literal is after one token.
// For [1,{"z":"}"}] depth goes 1, 2, 1, 0: skipString passes the quoted brace uncounted.
void JsonCursor::skipValue() {
  std::size_t depth = 0;
  do {
    skipSpace();
    switch (text_[pos_]) {
      case '{':
      case '[':
        ++depth;
        ++pos_;
        break;
      case '}':
      case ']':
        --depth;
        ++pos_;
        break;
      case ',':
      case ':':
        ++pos_;
        break;
      case '"':
        skipString();
        break;
      default:  // number or literal
        // The size check matters for a number or literal that is the whole text, since no
        // delimiter follows it.
        while (pos_ < text_.size() && !isSpace(text_[pos_]) && text_[pos_] != ',' &&
               text_[pos_] != ']' && text_[pos_] != '}') {
          ++pos_;
        }
        break;
    }
  } while (depth > 0);
}

std::string JsonCursor::readNumberText() {
  skipSpace();
  const std::size_t start = pos_;
  skipValue();
  return std::string(text_.substr(start, pos_ - start));
}

std::string JsonCursor::readString() {
  skipSpace();
  ++pos_;  // opening quote
  std::string out;
  // \uXXXX at `at`, which the scanner has checked to be whole.
  const auto hex4 = [&](std::size_t at) {
    char32_t v = 0;
    // The backslash is at `at`, so the digits begin two bytes on. Each digit shifts in four bits:
    // 017C gives 0, 1, 0x17, 0x17C.
    for (std::size_t i = 0; i < 4; ++i)
      v = (v << 4) | static_cast<unsigned>(hexDigitValue(text_[at + 2 + i]));
    return v;
  };
  for (;;) {
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (static_cast<unsigned char>(c) < 0x80 && c != '\\') {
      // A run of ASCII is copied whole.
      std::size_t end = pos_ + 1;
      // No size check is needed: the closing quote of checked text stops the run at the latest.
      while (static_cast<unsigned char>(text_[end]) < 0x80 && text_[end] != '"' &&
             text_[end] != '\\') {
        ++end;
      }
      out.append(text_.substr(pos_, end - pos_));
      pos_ = end;
      continue;
    }
    if (c != '\\') {
      // The syntax check lets malformed UTF-8 through, so it is replaced here; r.size tells how
      // many bytes one replacement stands for.
      const DecodedRune r = decodeRune(text_.substr(pos_));
      if (r.valid) {
        out.append(text_.substr(pos_, r.size));
      } else {
        appendRune(out, kReplacementChar);
      }
      pos_ += r.size;
      continue;
    }
    const char e = text_[pos_ + 1];
    if (e != 'u') {
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        default:
          out += e;
          break;  // '"', '\\' and '/'
      }
      pos_ += 2;
      continue;
    }
    char32_t rune = hex4(pos_);
    pos_ += 6;
    if (isHighSurrogate(rune)) {
      // Only a low surrogate escape right after completes the pair; a lone
      // half of a pair stands for no character.
      const bool paired = text_.substr(pos_, 2) == "\\u" && isLowSurrogate(hex4(pos_));
      if (paired) {
        // For D83D and DE00: 0x3D shifted by 10 is 0xF400, plus 0x200 and 0x10000 makes 0x1F600.
        rune = 0x10000 + ((rune - 0xD800) << 10) + (hex4(pos_) - 0xDC00);
        pos_ += 6;
      } else {
        rune = kReplacementChar;
      }
    } else if (isLowSurrogate(rune)) {
      rune = kReplacementChar;
    }
    appendRune(out, rune);
  }
}

void JsonCursor::enter() {
  skipSpace();
  ++pos_;
}

// The comma is taken at the start of the next call, so the caller must read or skip the whole
// value before calling again. When the object ends, key is left as it was.
bool JsonCursor::nextKey(std::string& key) {
  skipSpace();
  if (text_[pos_] == ',') ++pos_;
  skipSpace();
  if (text_[pos_] == '}') {
    ++pos_;
    return false;
  }
  key = readString();
  skipSpace();
  ++pos_;  // ':'
  return true;
}

// Consumes a separator but nothing of the element itself, so the caller must read or skip it;
// otherwise the next call returns true again at the same place.
bool JsonCursor::nextElement() {
  skipSpace();
  if (text_[pos_] == ',') ++pos_;
  skipSpace();
  if (text_[pos_] == ']') {
    ++pos_;
    return false;
  }
  return true;
}

}  // namespace pw
