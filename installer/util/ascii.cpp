/*
 * Applies the one-character folds of ascii.h to whole strings, byte by byte, so lengths never
 * change and UTF-8 sequences pass through intact.
 */
#include "util/ascii.h"

#include <algorithm>

namespace pw {

std::string asciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

std::string asciiUppered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

bool equalsAsciiFold(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal reads as many bytes of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

}  // namespace pw
