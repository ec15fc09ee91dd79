// The version a Windows program (a PE file) carries in its version
// resource, read from the file's bytes on any platform.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace pw {

/// The file version of the PE image in `bytes` (its VS_VERSIONINFO's fixed
/// part, as the resource script's FILEVERSION gives it) as
/// "<major>.<minor>.<patch>", with ".<build>" added when the fourth number
/// is not 0: "1.1.0" for FILEVERSION 1, 1, 0, 0. Every offset in the file
/// is checked against its bounds: a damaged or cut-off file fails, as does
/// one that is no PE image or has no version resource.
[[nodiscard]] Result<std::string> readPeFileVersion(std::string_view bytes);

}  // namespace pw
