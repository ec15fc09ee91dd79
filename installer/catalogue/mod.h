// The catalogue's records, shared by the run and the installers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pw {

/// One catalogue entry. A field the catalogue leaves out or gives as null
/// is empty. Every field has an initialiser, so an entry can be written
/// with the names of just the fields it sets ({.FullName = "A-B"}).
struct Mod {
  std::string FullName{};
  std::string Name{};
  std::string Owner{};
  std::string Version{};
  std::string DownloadURL{};
  std::string Description{};
  /// The archive's SHA-256 as the catalogue gives it (64 hexadecimal digits
  /// in either case), or empty when it gives none.
  std::string Sha256{};
  /// The archive's size in bytes, when the catalogue gives it.
  std::optional<std::uint64_t> Size{};
};

/// True for a loader package: its FullName, lower-cased, contains "bepinex".
bool isLoaderPackage(const Mod& mod);

/// The newest build of the installer the admin offers (the catalogue's
/// optional "installer" key). Every field is empty when the catalogue gives
/// none.
struct InstallerRelease {
  std::string Version;
  std::string DownloadURL;
  /// The .exe's SHA-256 as the catalogue gives it, for players to compare.
  std::string Sha256;
};

/// The catalogue document.
struct ModList {
  std::vector<Mod> Mods;
  std::string UpdatedAt;
  InstallerRelease Installer;
};

}  // namespace pw
