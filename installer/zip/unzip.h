// Unpacking a package archive without writing outside the target folder.
#pragma once

#include <set>
#include <string>

#include "platform/fs.h"
#include "util/error.h"

namespace pw {

struct ZipEntry;

/// True when unpacking makes a folder for `entry` rather than a file: its
/// name ends in "/" or its attributes (DOS or Unix, by the system that
/// wrote it) say it is a folder.
bool isDirectoryEntry(const ZipEntry& entry);

/// True when unzip into `destDir` writes the entry named `entryName`; false
/// for the entries it passes over: those whose target lies outside
/// `destDir`, and those with a path element below it that Windows would
/// read as a device or alter (a colon or a NUL byte, a trailing dot or
/// space, a device name such as "con.txt"). The same on every system.
bool unpacksEntry(const std::string& destDir, const std::string& entryName);

/// Unpacks the ZIP archive at `archivePath` into `destDir`. Entries whose
/// target would lie outside `destDir` are passed over silently. Before
/// anything is written, the recorded sizes of the files to write are
/// summed, and an archive that would not fit in the free space of the
/// volume that holds `destDir` fails with "za malo miejsca na dysku: po
/// rozpakowaniu archiwum zajmie <n> MiB, a wolne jest <m> MiB". Otherwise
/// returns the first error, unchanged.
[[nodiscard]] Status unzip(const std::string& archivePath, const std::string& destDir);

/// The same through `fs`, leaving out files whose base name is in
/// `skipFiles`, at any depth (their folders are made all the same). Stops
/// with an error when an interrupt has been requested.
[[nodiscard]] Status unzip(FileSystem& fs, const std::string& archivePath,
                           const std::string& destDir, const std::set<std::string>& skipFiles);

}  // namespace pw
