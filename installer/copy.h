// Copying a file or a folder tree, leaving out package metadata files.
#pragma once

#include <set>
#include <string>

#include "error.h"

namespace pw {

/// Copies the bytes of `srcPath` to `dstPath`, making the target's folder
/// first. A new target is never read-only; an existing one keeps its
/// attributes.
[[nodiscard]] Status copyFile(const std::string& srcPath, const std::string& dstPath);

/// Merges the tree of `srcDir` into `dstDir`, depth first in byte order of
/// names, without following links, leaving out files whose base name is in
/// `skipFiles`. Nothing in `dstDir` is removed. Returns the first error,
/// unchanged.
[[nodiscard]] Status copyDir(const std::string& srcDir, const std::string& dstDir,
                             const std::set<std::string>& skipFiles);

}  // namespace pw
