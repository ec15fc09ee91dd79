// ASCII rules of protocols, Windows file names and registry files: letter
// case folds A-Z and a-z only, whatever the bytes around them, and hex
// digits are 0-9, a-f and A-F. Unicode case rules are in text.h.
#pragma once

#include <string>
#include <string_view>

namespace pw {

/// `c` with A-Z made a-z; every other byte unchanged.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

/// `c` with a-z made A-Z; every other byte unchanged.
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

/// `text` with A-Z made a-z.
std::string asciiLowered(std::string_view text);

/// `text` with a-z made A-Z.
std::string asciiUppered(std::string_view text);

/// True when `a` and `b` are equal once A-Z are made a-z in both.
bool equalsAsciiFold(std::string_view a, std::string_view b);

/// The value of a hex digit (0-9, a-f, A-F), or -1 for any other byte.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace pw
