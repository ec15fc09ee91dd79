#include "archive_check.h"

#include <string>

#include "ascii.h"

namespace pw {
namespace {

constexpr std::size_t kHashDigits = 64;

}  // namespace

Status checkPromisedHash(const Mod& mod) {
  bool ok = mod.Sha256.empty() || mod.Sha256.size() == kHashDigits;
  for (char c : mod.Sha256) ok = ok && hexDigitValue(c) >= 0;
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
  if (!mod.Sha256.empty() && !equalsAsciiFold(mod.Sha256, sha256Hex)) {
    return fail("suma sha256 archiwum sie nie zgadza: oczekiwano " + asciiLowered(mod.Sha256) +
                ", pobrano " + std::string(sha256Hex));
  }
  return {};
}

}  // namespace pw
