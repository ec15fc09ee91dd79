// What one package's swap changes in the game folder, planned from what is
// staged and what the record says the package placed before: which of its
// folders are replaced, which files of the old ones go over into the new
// ones, and where its configuration files go.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "install/install_record.h"
#include "install/swap.h"
#include "platform/fs.h"
#include "util/error.h"

namespace pw {

/// The suffix of a shipped configuration file written beside the player's.
inline constexpr std::string_view kNewSettingsSuffix = ".pakwright-new";

/// A configuration file of the player's kept in place: its path relative
/// to the game folder, and the name the shipped one got beside it.
struct KeptSettings {
  std::string Path;
  std::string NewName;
};

struct PackagePlan {
  PackageSwap Swap;
  /// The folders the package owns after the swap, in the record's spelling.
  std::vector<std::string> Folders;
  /// Files of the old folders carried into the new ones, in the record's
  /// spelling: not the package's own.
  std::set<std::string> Carried;
  /// Loader: the files merged into the game folder (configuration files
  /// aside), relative to it.
  std::vector<std::string> Merged;
  /// The configuration files the package ships, with the SHA-256 of what
  /// this program wrote at each path.
  std::vector<RecordedConfig> Configs;
  std::vector<KeptSettings> Kept;
};

/// A mod package staged by part (stage\new\<part>, see placement.h). Each
/// folder of the package's own (BepInEx\<part>\<fullName>) is replaced when
/// the package ships that part, and removed when the record says the
/// package had it and no longer ships it. Files in an old folder that
/// `recorded` does not list (the mod's or the player's) are copied into
/// the staged folder first, unless the new version ships something at that
/// path; with no record entry that lists files, nothing is carried. A
/// package that ships nothing gets an empty plugin folder. Shipped
/// configuration files go to BepInEx\config (see configTarget).
[[nodiscard]] Result<PackagePlan> planModPackage(FileSystem& fs, const std::string& gamePath,
                                                 std::string_view fullName,
                                                 const RecordedPackage* recorded);

/// A loader package whose root is `root` (relative to the staging folder;
/// empty for the staging folder itself): every file is merged into the game
/// folder at the same relative path, what lies below BepInEx\.pakwright
/// left out, the files in BepInEx\config by the configuration rule.
[[nodiscard]] Result<PackagePlan> planLoaderPackage(FileSystem& fs, const std::string& gamePath,
                                                    const std::string& root,
                                                    const RecordedPackage* recorded);

/// Where a shipped configuration file goes (`relative` to the game folder):
/// at its own path when nothing is there or the file there is byte for
/// byte what this program wrote last (its SHA-256 in `recorded`); otherwise
/// beside it, as <name>.pakwright-new. Gives the target, relative to the
/// game folder.
[[nodiscard]] Result<std::string> configTarget(FileSystem& fs, const std::string& gamePath,
                                               const std::string& relative,
                                               const RecordedPackage* recorded);

/// The record entry's folders, files and configuration files once the
/// planned swap is done: each file the package placed, with its size and
/// time now.
[[nodiscard]] Status recordPlaced(FileSystem& fs, const std::string& gamePath,
                                  const PackagePlan& plan, RecordedPackage& package);

}  // namespace pw
