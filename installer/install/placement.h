// Where each part of a mod archive goes in the game folder, as players'
// mod managers place BepInEx packages. A pure rule over entry names.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

/// The parts of a mod package. The first four are folders the package owns
/// in BepInEx (BepInEx\<part>\<FullName>); Config is BepInEx\config, shared
/// by every package.
enum class PackagePart { Plugins, Patchers, Core, Monomod, Config };

/// The parts a package has a folder of its own in, in the order swapped.
inline constexpr std::array<PackagePart, 4> kOwnFolderParts = {
    PackagePart::Plugins, PackagePart::Patchers, PackagePart::Core, PackagePart::Monomod};

/// The part's folder name in BepInEx: "plugins", "patchers", "core",
/// "monomod" or "config".
std::string_view partFolderName(PackagePart part);

/// One archive entry's place: the part, and the path below the part's
/// folder (elements joined by "/"; empty for that folder itself).
struct PlacedEntry {
  PackagePart Part = PackagePart::Plugins;
  std::string Path;

  bool operator==(const PlacedEntry&) const = default;
};

/// Where the mod archive's entry `name` goes (elements separated by "/" or
/// "\", no "." or ".." left), `directory` telling a folder entry from a
/// file. Metadata files (packageMetadataFiles, at any depth) give nullopt.
/// One leading "BepInEx" folder is stripped; then a top folder "plugins",
/// "patchers", "core", "monomod" or "config" (letter case ignored) names
/// the part and is stripped too. Anything else belongs to Plugins with its
/// folders kept.
std::optional<PlacedEntry> placeModEntry(std::string_view name, bool directory);

/// True for a path relative to the game folder (elements separated by "/"
/// or "\") inside BepInEx\config, letter case ignored: a configuration
/// file, which is the player's once written.
bool isConfigPath(std::string_view relative);

}  // namespace pw
