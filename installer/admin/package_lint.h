// Checking packages as the installer will meet them: their names in the
// catalogue, and their archives read with the installer's ZIP reader and
// unpacking rules. What the admin's tool reports before players see it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/mod.h"
#include "install/install_record.h"

namespace pw {

/// The problems found in one package, each one line of Polish text.
using Problems = std::vector<std::string>;

/// The kind the installer gives a catalogue entry (see isLoaderPackage).
PackageKind packageKind(const Mod& mod);

/// Reads the archive at `archivePath` as the installer reads a package of
/// `kind` named `fullName`, every file's data included (sizes and CRC-32
/// checked), and returns what would fail or go astray:
///   - the reader's first error (a damaged archive, overlapping entries);
///   - entries the unpacker passes over (outside the package's folder, a
///     device name, a colon, a trailing dot or space), each by name;
///   - an archive with no file to install, or only the metadata files the
///     installer leaves out (see packageMetadataFiles);
///   - a loader archive with no top folder that holds a "BepInEx" folder
///     (nor one at its root): its files would land loose in the game folder;
///   - a mod archive that holds a "BepInEx" folder below its top level,
///     which would land inside BepInEx/plugins/<fullName> (one at the top
///     is placed by part, see placement.h);
///   - a DLL in a mod archive's config folder, which would land in
///     BepInEx/config, where BepInEx loads nothing.
/// No problem found gives an empty list.
Problems lintArchive(const std::string& archivePath, PackageKind kind, std::string_view fullName);

/// The problems of the entries' names, index by index: a mod package's
/// FullName that the installer refuses (checkPackageName), and a FullName
/// that another entry of its kind has too (letter case aside, as Windows
/// compares folder names), naming the other's DownloadURL.
std::vector<Problems> lintPackageNames(const std::vector<Mod>& mods);

/// The problem of a catalogue without a loader package (the installer
/// warns its players then); empty when the catalogue has one.
std::string lintLoaderPresent(const std::vector<Mod>& mods);

}  // namespace pw
