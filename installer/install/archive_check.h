// What the catalogue promises about a package's archive, and the check of a
// download against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/mod.h"
#include "platform/fs.h"
#include "util/error.h"

namespace pw {

/// Succeeds when the entry's `Sha256` is empty or 64 hexadecimal digits in
/// either case; otherwise fails with
/// `nieprawidlowa suma sha256 w liscie modow: "<value>"`.
[[nodiscard]] Status checkPromisedHash(const Mod& mod);

/// Compares a finished download of `bytes` bytes whose SHA-256 is
/// `sha256Hex` (lower case) with the entry's `Size` and `Sha256`, where
/// given. A difference fails with a text that shows both values:
/// "rozmiar archiwum sie nie zgadza: oczekiwano <n> B, pobrano <m> B" or
/// "suma sha256 archiwum sie nie zgadza: oczekiwano <hex>, pobrano <hex>".
[[nodiscard]] Status checkDownloaded(const Mod& mod, std::uint64_t bytes,
                                     std::string_view sha256Hex);

/// What a download measured of the archive it wrote: its length and the
/// 64 lower-case hexadecimal digits of its SHA-256.
struct ArchiveDigest {
  std::uint64_t Bytes = 0;
  std::string Sha256;
};

/// The file beside a downloaded archive that holds its digest: the
/// archive's path followed by ".sha256". It travels with the archive from
/// the download to the install.
std::string archiveDigestPath(std::string_view archivePath);

/// The digest file's text ("<hex> <bytes>\n"), and back; nullopt for any
/// other text.
std::string encodeArchiveDigest(const ArchiveDigest& digest);
std::optional<ArchiveDigest> decodeArchiveDigest(std::string_view text);

/// The digest of the archive at `path`, found by reading it through.
[[nodiscard]] Result<ArchiveDigest> hashArchive(FileSystem& fs, const std::string& path);

/// The digest of an archive that a fetch step wrote to `path`: from its
/// digest file when the fetch left one (downloadFile does; the file is
/// removed), else by reading the archive through.
[[nodiscard]] Result<ArchiveDigest> archiveDigest(FileSystem& fs, const std::string& path);

}  // namespace pw
