// Building the catalogue document from a folder of package archives: the
// work of "pakwright-catalogue build".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/package_lint.h"
#include "catalogue/mod.h"
#include "util/error.h"

namespace pw {

/// The parts of an archive's file name in the usual download naming
/// "<Owner>-<Name>-<version>.zip": the version is the last dash-separated
/// part and must look like a version (see looksLikeVersion); Owner is what
/// stands before the first dash and Name the rest, dashes and all. The
/// ".zip" matches in any letter case.
struct PackageFileName {
  std::string Owner;
  std::string Name;
  std::string Version;
};

/// The parts of `fileName`, or nullopt when it does not follow the naming.
std::optional<PackageFileName> parsePackageFileName(std::string_view fileName);

/// True for digits in groups separated by single dots: "1", "5.4.2100".
bool looksLikeVersion(std::string_view text);

/// What an archive's manifest.json (at the archive's root) says.
struct PackageManifest {
  std::string Name;
  std::string Version;  // version_number
  std::string Description;
  /// "Owner-Name-Version" each, as the manifest lists them.
  std::vector<std::string> Dependencies;
};

/// Reads manifest.json from the archive at `archivePath`: nullopt when the
/// archive has none; an error when it cannot be read or decoded, or when a
/// field is not a string (dependencies: not an array of strings). A UTF-8 byte order mark in front
/// is skipped.
[[nodiscard]] Result<std::optional<PackageManifest>> readPackageManifest(
    const std::string& archivePath);

/// The address of `fileName` under `baseUrl` (http or https, with a host,
/// no query or fragment): the base, a "/" unless it ends in one, and the
/// name escaped as one path segment. A base that does not fit fails with
/// its cause.
[[nodiscard]] Result<std::string> joinDownloadUrl(std::string_view baseUrl,
                                                  std::string_view fileName);

/// A time as the catalogue's updatedAt shows it: "2026-12-01T12:00:00Z"
/// (UTC, whole seconds) for nanoseconds since 1970-01-01 UTC.
std::string formatUpdatedAt(std::int64_t nanoseconds);

struct BuildOptions {
  std::string Folder;
  std::string BaseUrl;
  /// The owner of packages whose names come from their manifest.json.
  std::string Owner;
  /// The players' installer (a pakwright.exe) and where players get it;
  /// both empty for a catalogue without the installer key.
  std::string InstallerPath;
  std::string InstallerUrl;
};

/// The catalogue's installer key for the .exe at `path` offered at `url`
/// (http or https, with a host): the version from its version resource
/// (readPeFileVersion) and its SHA-256. Fails with the cause, naming the
/// option at fault.
[[nodiscard]] Result<InstallerRelease> describeInstaller(const std::string& path,
                                                         std::string_view url);

/// One archive of the folder and what became of it.
struct BuiltPackage {
  std::string FileName;
  /// False when the archive gave no name or version, so it has no entry.
  bool Listed = false;
  Mod Entry;
  /// What its manifest.json says it needs (none without a readable one).
  std::vector<std::string> Dependencies;
  Problems Found;
};

struct BuiltCatalogue {
  /// Listed packages in catalogue order (loader packages, then mod
  /// packages, each by FullName in byte order), then the others by file
  /// name.
  std::vector<BuiltPackage> Packages;
  /// Problems of the catalogue as a whole (no loader package).
  Problems Found;
  /// The installer key written, empty without --installer.
  InstallerRelease Installer;
  /// The catalogue document, byte for byte the same for the same archives.
  std::string Document;

  /// True when no package and not the catalogue has a problem.
  bool clean() const;
};

/// Reads every file named *.zip (any letter case) in the folder, checks it
/// (lintArchive, lintPackageNames, lintDependencies among the listed
/// packages, lintLoaderPresent) and makes the
/// catalogue: fullName, name, owner and version from the file name when it
/// follows the naming, else from its manifest.json with `Owner`;
/// description from manifest.json when there is one; downloadUrl from
/// joinDownloadUrl; sha256 and size of the file; updatedAt the newest
/// modification time among the listed archives; the installer key from
/// describeInstaller when InstallerPath is given. Fails when the base
/// address does not fit, the folder cannot be listed or the installer
/// cannot be described.
[[nodiscard]] Result<BuiltCatalogue> buildCatalogue(const BuildOptions& options);

/// The catalogue document for `mods` as given, in the layout the build
/// writes: one entry a line, optional keys left out when empty (sha256 and
/// size are written when given), updatedAt left out when empty, the
/// installer key last when it has a version.
std::string encodeCatalogue(const std::vector<Mod>& mods, std::string_view updatedAt,
                            const InstallerRelease& installer = {});

}  // namespace pw
