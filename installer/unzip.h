// Unpacking a package archive without writing outside the target folder.
#pragma once

#include <set>
#include <string>

#include "error.h"
#include "fs.h"

namespace pw {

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
