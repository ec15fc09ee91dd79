/*
 * Checks a downloaded archive against the size and SHA-256 its catalogue entry promises, and works
 * out the archive's own digest. The digest can be kept in a small text record beside the archive,
 * written in the form encodeArchiveDigest gives. archiveDigest prefers that record and falls back
 * to hashing the whole file when the record is missing or malformed. Mismatches with the catalogue
 * are reported as ErrorKind::BadPackage, while read and hashing errors are passed on.
 */
#include "install/archive_check.h"

#include <charconv>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "util/ascii.h"

namespace pw {
namespace {

// SHA-256 has 256 bits, at 4 bits per hexadecimal digit.
constexpr std::size_t kHashDigits = 64;

}  // namespace

std::string archiveDigestPath(std::string_view archivePath) {
  return std::string(archivePath) + ".sha256";
}

// The closing newline marks the record as complete: decodeArchiveDigest refuses one cut short,
// which could otherwise pass off "12" as the size 123.
std::string encodeArchiveDigest(const ArchiveDigest& digest) {
  return digest.Sha256 + " " + std::to_string(digest.Bytes) + "\n";
}

std::optional<ArchiveDigest> decodeArchiveDigest(std::string_view text) {
  // The shortest record is 67 bytes: 64 digits, a space, one digit of size and the newline. The
  // length is tested first, so the indexing after it stays in range.
  if (text.size() < kHashDigits + 3 || text[kHashDigits] != ' ' || text.back() != '\n')
    return std::nullopt;
  ArchiveDigest digest;
  digest.Sha256 = std::string(text.substr(0, kHashDigits));
  for (char c : digest.Sha256) {
    if (hexDigitValue(c) < 0) return std::nullopt;
  }
  const char* first = text.data() + kHashDigits + 1;
  const char* last = text.data() + text.size() - 1;
  // The number must fill the whole span between the space and the newline: "12x" stops early at
  // "x", and a value too large for Bytes sets the error code.
  auto [end, code] = std::from_chars(first, last, digest.Bytes);
  if (code != std::errc() || end != last) return std::nullopt;
  return digest;
}

// Needs only the catalogue entry, not the archive. An empty hash passes, as nothing was promised;
// 63 digits or a single non-hexadecimal character fail.
Status checkPromisedHash(const Mod& mod) {
  bool ok = mod.Sha256.empty() || mod.Sha256.size() == kHashDigits;
  for (char c : mod.Sha256) ok = ok && hexDigitValue(c) >= 0;
  if (ok) return {};
  // The value is the server's; quoting keeps a stray control character out
  // of the console line.
  std::string shown;
  for (char c : mod.Sha256) shown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  return fail(
      Error("nieprawidlowa suma sha256 w liscie modow: \"" + shown + "\"", ErrorKind::BadPackage));
}

// Each check is skipped when the catalogue leaves its value out, so an entry with neither passes.
// Size goes first, so a download cut short is reported by its byte counts rather than as a hash
// mismatch.
Status checkDownloaded(const Mod& mod, std::uint64_t bytes, std::string_view sha256Hex) {
  if (mod.Size && *mod.Size != bytes) {
    return fail(Error("rozmiar archiwum sie nie zgadza: oczekiwano " + std::to_string(*mod.Size) +
                          " B, pobrano " + std::to_string(bytes) + " B",
                      ErrorKind::BadPackage));
  }
  if (!mod.Sha256.empty() && !equalsAsciiFold(mod.Sha256, sha256Hex)) {
    return fail(Error("suma sha256 archiwum sie nie zgadza: oczekiwano " +
                          asciiLowered(mod.Sha256) + ", pobrano " + std::string(sha256Hex),
                      ErrorKind::BadPackage));
  }
  return {};
}

// Reads in blocks, so memory use does not grow with the archive, and counts the same bytes it
// hashes, so both values describe one pass over the file.
Result<ArchiveDigest> hashArchive(FileSystem& fs, const std::string& path) {
  Result<File> file = fs.openRead(path);
  if (!file) return fail(std::move(file.error()));
  Result<Sha256> hash = Sha256::make();
  if (!hash) return fail(std::move(hash.error()));
  constexpr std::size_t kBlock = 64 * 1024;
  std::vector<char> buffer(kBlock);
  ArchiveDigest digest;
  for (;;) {
    Result<std::size_t> n = file->read(buffer.data(), kBlock);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    if (Status added = hash->update(buffer.data(), *n); !added) return fail(added.error());
    digest.Bytes += *n;
  }
  Result<std::string> hex = hash->finishHex();
  if (!hex) return fail(std::move(hex.error()));
  digest.Sha256 = std::move(*hex);
  return digest;
}

// A record that decodes is taken as it stands, without reading the archive. It is removed once
// read, whether or not it was usable, so a later call hashes the file unless a new record has been
// written.
Result<ArchiveDigest> archiveDigest(FileSystem& fs, const std::string& path) {
  const std::string digestPath = archiveDigestPath(path);
  Result<std::string> text = readFile(fs, digestPath);
  (void)fs.remove(digestPath);
  if (text) {
    if (std::optional<ArchiveDigest> digest = decodeArchiveDigest(*text)) return *digest;
  }
  return hashArchive(fs, path);
}

}  // namespace pw
