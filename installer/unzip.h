// Unpacking a package archive without writing outside the target folder.
#pragma once

#include <set>
#include <string>

#include "error.h"
#include "fs.h"

namespace pw {

/// Unpacks the ZIP archive at `archivePath` into `destDir`. Entries whose
/// target would lie outside `destDir` are passed over silently. Returns the
/// first error, unchanged.
[[nodiscard]] Status unzip(const std::string& archivePath, const std::string& destDir);

/// The same through `fs`, leaving out files whose base name is in
/// `skipFiles`, at any depth (their folders are made all the same). Stops
/// with an error when an interrupt has been requested.
[[nodiscard]] Status unzip(FileSystem& fs, const std::string& archivePath,
                           const std::string& destDir, const std::set<std::string>& skipFiles);

}  // namespace pw
