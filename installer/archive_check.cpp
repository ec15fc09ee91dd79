#include "archive_check.h"

#include <string>

namespace pw {
namespace {

constexpr std::size_t kHashDigits = 64;

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lowerHex(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameHash(std::string_view promised, std::string_view actual) {
  if (promised.size() != actual.size()) return false;
  for (std::size_t i = 0; i < promised.size(); ++i) {
    if (lowerHex(promised[i]) != actual[i]) return false;
  }
  return true;
}

std::string lowered(std::string_view hex) {
  std::string out;
  for (char c : hex) out += lowerHex(c);
  return out;
}

}  // namespace

Status checkPromisedHash(const Mod& mod) {
  bool ok = mod.Sha256.empty() || mod.Sha256.size() == kHashDigits;
  for (char c : mod.Sha256) ok = ok && isHexDigit(c);
  if (ok) return {};
  // The value is the server's; quoting keeps a stray control character out
  // of the console line.
  std::string shown;
  for (char c : mod.Sha256) shown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  return fail("nieprawidlowa suma sha256 w liscie modow: \"" + shown + "\"");
}

Status checkDownloaded(const Mod& mod, std::uint64_t bytes, std::string_view sha256Hex) {
  if (mod.Size && *mod.Size != bytes) {
    return fail("rozmiar archiwum sie nie zgadza: oczekiwano " + std::to_string(*mod.Size) +
                " B, pobrano " + std::to_string(bytes) + " B");
  }
  if (!mod.Sha256.empty() && !sameHash(mod.Sha256, sha256Hex)) {
    return fail("suma sha256 archiwum sie nie zgadza: oczekiwano " + lowered(mod.Sha256) +
                ", pobrano " + std::string(sha256Hex));
  }
  return {};
}

}  // namespace pw
