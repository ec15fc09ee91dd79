// Unpacking a package archive without writing outside the target folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

/// Where unzip writes an entry: given the entry, whether it is a folder and
/// its own path below the destination (cleaned, in the platform's
/// spelling; empty for the destination itself), the path below the
/// destination to write it at, or nullopt to leave it out.
using EntryPlacement = std::function<std::optional<std::string>(
    const ZipEntry& entry, bool directory, const std::string& relative)>;

/// Unpacks the ZIP archive at `archivePath` into `destDir`. Entries whose
/// target would lie outside `destDir` are passed over silently. Files are
/// created as ordinary files (mode 0666 less the umask; never read-only on
/// Windows), whatever the archive says. Before anything is written, the
/// recorded sizes of the files to write are summed, and an archive that
/// would not fit in the free space of the volume that holds `destDir`
/// fails with "za malo miejsca na dysku: po rozpakowaniu archiwum zajmie
/// <n> MiB, a wolne jest <m> MiB". Otherwise returns the first error,
/// unchanged.
[[nodiscard]] Status unzip(const std::string& archivePath, const std::string& destDir);

/// The same through `fs`, each entry written where `place` puts it (an
/// empty `place` keeps every entry at its own path). Two files of
/// different names (letter case aside) put at one path (letter case aside)
/// with different data fail before anything is written: "pliki archiwum
/// "<name>" i "<name>" trafilyby w to samo miejsce". Stops with an error
/// when an interrupt has been requested.
[[nodiscard]] Status unzip(FileSystem& fs, const std::string& archivePath,
                           const std::string& destDir, const EntryPlacement& place);

}  // namespace pw
