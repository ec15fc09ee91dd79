// readJsonValue: an incremental syntax scanner over bytes pulled from a
// stream. It works one byte at a time with an explicit stack of open
// containers, so deep nesting costs heap, never call stack, and it can tell
// the exact byte at which the first value ends without looking further.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "util/ascii.h"
#include "util/json.h"
#include "util/utf8.h"

namespace pw {

namespace {

constexpr std::size_t kReadSize = 32 * 1024;

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// A byte that stands for itself inside a string: not the closing quote, not
// an escape, not a control character.
bool isPlainStringByte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }
bool isHex(unsigned char c) { return hexDigitValue(static_cast<char>(c)) >= 0; }

// The length of the UTF-8 sequence that `lead` begins, 1 for a byte that
// begins none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// Quotes the character at the start of `bytes` for an error text.
std::string quoteChar(std::string_view bytes) {
  const unsigned char c = bytes[0];
  char buf[16];
  switch (c) {
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    default:
      break;
  }
  if (c >= 0x20 && c < 0x7F) return std::string{'\'', static_cast<char>(c), '\''};
  if (c < 0x80) {
    std::snprintf(buf, sizeof buf, "'\\x%02x'", c);
    return buf;
  }
  const DecodedRune r = decodeRune(bytes);
  if (!r.valid) {
    std::snprintf(buf, sizeof buf, "'\\x%02x'", c);
  } else if (r.rune <= 0xFFFF) {
    std::snprintf(buf, sizeof buf, "'\\u%04x'", static_cast<unsigned>(r.rune));
  } else {
    std::snprintf(buf, sizeof buf, "'\\U%08x'", static_cast<unsigned>(r.rune));
  }
  return buf;
}

class Scanner {
 public:
  enum class Outcome { NeedMore, Done, Failed };

  /// Scans `buf` from where the last call stopped.
  Outcome scan(std::string& buf);
  /// Tells the scanner that the stream has ended after `buf`.
  Outcome finish();

  /// The scanner moves every byte that it keeps down to the front of the
  /// buffer, in place: the first kept() bytes are the value's text so far,
  /// without the white space between tokens. The bytes from the scan
  /// position on are untouched.
  std::size_t kept() const { return kept_; }
  /// After the caller has cut the buffer to kept() bytes, scanning goes on
  /// from there.
  void rebase() { pos_ = kept_; }
  /// Where the failure is; npos when no byte is to blame.
  std::size_t errorAt() const { return errorAt_; }
  Error error(std::string_view buf) const;

 private:
  enum class State : std::uint8_t {
    BeginTop,
    BeginValue,
    BeginValueOrEmpty,
    BeginKeyOrEmpty,
    BeginKey,
    EndValue,
    InString,
    InStringEsc,
    InStringEscU,
    Neg,
    Zero,
    Int,
    Dot,
    Frac,
    E,
    ESign,
    Exp,
    Literal,
  };
  enum class Frame : std::uint8_t { ObjectKey, ObjectValue, ArrayValue };

  Outcome step(unsigned char c);
  Outcome beginValue(unsigned char c);
  Outcome endValue(unsigned char c);
  Outcome push(Frame frame, State next);
  Outcome complete();
  Outcome failAt(std::string context);

  State state_ = State::BeginTop;
  std::vector<Frame> stack_;
  std::size_t pos_ = 0;
  std::size_t kept_ = 0;
  const char* literal_ = nullptr;  // the literal being read ("true", ...)
  std::size_t literalPos_ = 0;     // letters of it seen so far
  int hexLeft_ = 0;                // digits still due in a \u escape
  std::size_t errorAt_ = std::string_view::npos;
  std::string context_;  // what the scanner was looking for
};

Scanner::Outcome Scanner::scan(std::string& buf) {
  // A number's end is seen at the byte after it, which step() leaves in
  // place for the next state; every other step consumes its byte. White
  // space between tokens is consumed and dropped, so a document padded with
  // blanks costs no memory for them.
  while (pos_ < buf.size()) {
    if (state_ == State::InString) {
      // Most of a catalogue is string contents: pass over them in one go.
      const std::size_t from = pos_;
      while (pos_ < buf.size() && isPlainStringByte(static_cast<unsigned char>(buf[pos_]))) {
        ++pos_;
      }
      std::copy(buf.begin() + from, buf.begin() + pos_, buf.begin() + kept_);
      kept_ += pos_ - from;
      if (pos_ == buf.size()) break;
    }
    const unsigned char c = static_cast<unsigned char>(buf[pos_]);
    const bool inString =
        state_ == State::InString || state_ == State::InStringEsc || state_ == State::InStringEscU;
    const std::size_t before = pos_;
    const Outcome outcome = step(c);
    if (pos_ != before && (inString || !isSpace(c))) buf[kept_++] = static_cast<char>(c);
    if (outcome != Outcome::NeedMore) return outcome;
  }
  return Outcome::NeedMore;
}

Scanner::Outcome Scanner::finish() {
  if (state_ == State::BeginTop) {
    context_ = "EOF";
    return Outcome::Failed;
  }
  if (stack_.empty() && (state_ == State::Zero || state_ == State::Int || state_ == State::Frac ||
                         state_ == State::Exp)) {
    return Outcome::Done;
  }
  context_ = "unexpected EOF";
  return Outcome::Failed;
}

Error Scanner::error(std::string_view buf) const {
  if (errorAt_ == std::string_view::npos || errorAt_ >= buf.size()) return Error(context_);
  return Error("invalid character " + quoteChar(buf.substr(errorAt_)) + " " + context_);
}

Scanner::Outcome Scanner::failAt(std::string context) {
  errorAt_ = pos_;
  context_ = std::move(context);
  return Outcome::Failed;
}

Scanner::Outcome Scanner::push(Frame frame, State next) {
  if (stack_.size() >= kJsonMaxDepth) {
    context_ = "exceeded max depth";
    return Outcome::Failed;
  }
  stack_.push_back(frame);
  state_ = next;
  ++pos_;
  return Outcome::NeedMore;
}

// Called once a value's last byte has been consumed (or, for a number, is
// known); the outermost value ends the scan at once.
Scanner::Outcome Scanner::complete() {
  if (stack_.empty()) return Outcome::Done;
  state_ = State::EndValue;
  return Outcome::NeedMore;
}

Scanner::Outcome Scanner::beginValue(unsigned char c) {
  switch (c) {
    case '{':
      return push(Frame::ObjectKey, State::BeginKeyOrEmpty);
    case '[':
      return push(Frame::ArrayValue, State::BeginValueOrEmpty);
    case '"':
      state_ = State::InString;
      break;
    case '-':
      state_ = State::Neg;
      break;
    case '0':
      state_ = State::Zero;
      break;
    case 't':
    case 'f':
    case 'n':
      literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
      literalPos_ = 1;
      state_ = State::Literal;
      break;
    default:
      if (!isDigit(c)) return failAt("looking for beginning of value");
      state_ = State::Int;
      break;
  }
  ++pos_;
  return Outcome::NeedMore;
}

Scanner::Outcome Scanner::endValue(unsigned char c) {
  Frame& frame = stack_.back();
  switch (frame) {
    case Frame::ObjectKey:
      if (c != ':') return failAt("after object key");
      frame = Frame::ObjectValue;
      state_ = State::BeginValue;
      break;
    case Frame::ObjectValue:
      if (c == ',') {
        frame = Frame::ObjectKey;
        state_ = State::BeginKey;
      } else if (c == '}') {
        stack_.pop_back();
        ++pos_;
        return complete();
      } else {
        return failAt("after object key:value pair");
      }
      break;
    case Frame::ArrayValue:
      if (c == ',') {
        state_ = State::BeginValue;
      } else if (c == ']') {
        stack_.pop_back();
        ++pos_;
        return complete();
      } else {
        return failAt("after array element");
      }
      break;
  }
  ++pos_;
  return Outcome::NeedMore;
}

Scanner::Outcome Scanner::step(unsigned char c) {
  switch (state_) {
    case State::BeginTop:
      if (isSpace(c)) break;
      return beginValue(c);
    case State::BeginValue:
      if (isSpace(c)) break;
      return beginValue(c);
    case State::BeginValueOrEmpty:
      if (isSpace(c)) break;
      if (c == ']') {
        stack_.pop_back();
        ++pos_;
        return complete();
      }
      return beginValue(c);
    case State::BeginKeyOrEmpty:
      if (isSpace(c)) break;
      if (c == '}') {
        stack_.pop_back();
        ++pos_;
        return complete();
      }
      [[fallthrough]];
    case State::BeginKey:
      if (isSpace(c)) break;
      if (c != '"') return failAt("looking for beginning of object key string");
      state_ = State::InString;
      break;
    case State::EndValue:
      if (isSpace(c)) break;
      return endValue(c);
    case State::InString:
      if (c == '"') {
        ++pos_;
        return complete();
      }
      if (c == '\\')
        state_ = State::InStringEsc;
      else if (c < 0x20)
        return failAt("in string literal");
      break;
    case State::InStringEsc:
      if (c == 'u') {
        state_ = State::InStringEscU;
        hexLeft_ = 4;
        break;
      }
      if (c != '"' && c != '\\' && c != '/' && c != 'b' && c != 'f' && c != 'n' && c != 'r' &&
          c != 't') {
        return failAt("in string escape code");
      }
      state_ = State::InString;
      break;
    case State::InStringEscU:
      if (!isHex(c)) return failAt("in \\u hexadecimal character escape");
      if (--hexLeft_ == 0) state_ = State::InString;
      break;
    case State::Neg:
      if (c == '0')
        state_ = State::Zero;
      else if (isDigit(c))
        state_ = State::Int;
      else
        return failAt("in numeric literal");
      break;
    case State::Zero:
    case State::Int:
      if (state_ == State::Int && isDigit(c)) break;
      if (c == '.')
        state_ = State::Dot;
      else if (c == 'e' || c == 'E')
        state_ = State::E;
      else
        return complete();
      break;
    case State::Dot:
      if (!isDigit(c)) return failAt("after decimal point in numeric literal");
      state_ = State::Frac;
      break;
    case State::Frac:
      if (isDigit(c)) break;
      if (c == 'e' || c == 'E')
        state_ = State::E;
      else
        return complete();
      break;
    case State::E:
      if (c == '+' || c == '-') {
        state_ = State::ESign;
        break;
      }
      [[fallthrough]];
    case State::ESign:
      if (!isDigit(c)) return failAt("in exponent of numeric literal");
      state_ = State::Exp;
      break;
    case State::Exp:
      if (isDigit(c)) break;
      return complete();
    case State::Literal:
      if (c != static_cast<unsigned char>(literal_[literalPos_])) {
        return failAt(std::string("in literal ") + literal_ + " (expecting '" +
                      literal_[literalPos_] + "')");
      }
      ++pos_;
      if (literal_[++literalPos_] == '\0') return complete();
      return Outcome::NeedMore;
  }
  ++pos_;
  return Outcome::NeedMore;
}

// Reads on until the UTF-8 sequence at `at` is whole, so that the error
// names the same character however the stream was cut into reads.
void completeSequence(ByteSource& source, std::string& buf, std::size_t at) {
  const std::size_t want = at + sequenceLength(static_cast<unsigned char>(buf[at]));
  while (buf.size() < want) {
    const std::size_t old = buf.size();
    buf.resize(want);
    Result<std::size_t> n = source.read(buf.data() + old, want - old);
    buf.resize(old + (n ? *n : 0));
    if (!n || *n == 0) return;
  }
}

}  // namespace

Result<std::string> readJsonValue(ByteSource& source) {
  std::string buf;
  // Reads land in a fixed chunk first: growing `buf` by a whole read size
  // for every read would cost a fill of that size even for a read of one
  // byte. The chunk is left unfilled: each byte is written before it is read.
  const auto chunk = std::make_unique_for_overwrite<char[]>(kReadSize);
  Scanner scanner;
  for (;;) {
    Scanner::Outcome outcome = scanner.scan(buf);
    if (outcome == Scanner::Outcome::NeedMore) {
      buf.resize(scanner.kept());
      scanner.rebase();
      Result<std::size_t> n = source.read(chunk.get(), kReadSize);
      if (!n) return fail(n.error());
      buf.append(chunk.get(), *n);
      if (*n > 0) continue;
      outcome = scanner.finish();
    }
    if (outcome == Scanner::Outcome::Done) {
      buf.resize(scanner.kept());
      return buf;
    }
    const std::size_t at = scanner.errorAt();
    if (at != std::string_view::npos && at < buf.size()) completeSequence(source, buf, at);
    return fail(scanner.error(buf));
  }
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace pw
