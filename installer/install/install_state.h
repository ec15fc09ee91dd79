// The install record on disk, and the judgement it serves: whether a
// package the catalogue lists is already in place exactly as it was
// installed. The file is <stateDir>\installed.json (see swap.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/mod.h"
#include "install/install_record.h"
#include "platform/fs.h"
#include "util/error.h"

namespace pw {

/// The record of the game folder; the empty record when its file is
/// missing, unreadable or not a record of this format.
InstallRecord loadInstallRecord(FileSystem& fs, const std::string& gamePath);

/// Writes the record whole: into a new file beside it, which then replaces
/// the old one in one rename, so that a run that dies leaves either record.
[[nodiscard]] Status saveInstallRecord(FileSystem& fs, const std::string& gamePath,
                                       const InstallRecord& record);

/// Every file below `root` (links and other entries count as files), with
/// paths relative to `root` joined by "/", in byte order.
[[nodiscard]] Result<std::vector<RecordedFile>> listTreeFiles(FileSystem& fs,
                                                              const std::string& root);

/// The files at `relatives` (paths below `root` in the platform's spelling)
/// with their sizes and times, paths joined by "/".
[[nodiscard]] Result<std::vector<RecordedFile>> statFiles(
    FileSystem& fs, const std::string& root, const std::vector<std::string>& relatives);

/// The folder a package of that kind installs into: the game folder for a
/// loader, gamePath\BepInEx\plugins\<fullName> for a mod.
std::string packageRootDir(const std::string& gamePath, PackageKind kind,
                           std::string_view fullName);

/// True when `recorded` describes `mod` as the catalogue gives it now (the
/// same FullName, Version and DownloadURL, and the same SHA-256 when the
/// catalogue gives one) and every recorded file is in place with its
/// recorded size and time. For a mod the plugin folder must also hold no
/// other file. A null `recorded` is never unchanged.
bool isUnchanged(FileSystem& fs, const std::string& gamePath, const Mod& mod,
                 const RecordedPackage* recorded);

}  // namespace pw
