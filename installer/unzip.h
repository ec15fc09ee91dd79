// Unpacking a package archive without writing outside the target folder.
#pragma once

#include <string>

#include "error.h"

namespace pw {

/// Unpacks the ZIP archive at `archivePath` into `destDir`. Entries whose
/// target would lie outside `destDir` are passed over silently. Returns the
/// first error, unchanged.
[[nodiscard]] Status unzip(const std::string& archivePath, const std::string& destDir);

}  // namespace pw
