// Which form of a path goes to the Windows wide-character file APIs.
//
// Windows reads an ordinary path with its usual rules (both separators, "."
// and "..", trailing dots and spaces dropped) but only up to MAX_PATH
// characters. Beyond that, only the "\\?\" form works, which Windows takes
// literally; it is made from the full path as GetFullPathNameW gives it, so
// that it names what the ordinary reading would name. These are pure
// functions so that the choice is tested on every platform.
#pragma once

#include <string>
#include <string_view>

namespace pw {

/// What the path is used for: making a folder has a lower length limit.
enum class PathUse { Access, MakeDirectory };

/// The longest full path, in UTF-16 units, that the ordinary form handles:
/// 259 (MAX_PATH less the terminating null), and 247 for making a folder
/// (room must stay for an 8.3 name inside it).
std::size_t ordinaryPathLimit(PathUse use);

/// True for paths that are in the "\\?\" or "\\.\" form already (with
/// either separator) and go to the APIs unchanged.
bool isDevicePath(std::wstring_view path);

/// The "\\?\" form of a full path: "C:\a" gives "\\?\C:\a" and
/// "\\server\share\a" gives "\\?\UNC\server\share\a". Paths in that form
/// already, and any other shape, are returned unchanged.
std::wstring extendedLengthForm(std::wstring_view fullPath);

/// Chooses what goes to the API for `path`, given `fullPath`, its full
/// form from GetFullPathNameW (empty when that failed): `path` itself when
/// it is in the device form already, when `fullPath` is empty, or when
/// `fullPath` is within the ordinary limit; otherwise the "\\?\" form of
/// `fullPath`.
std::wstring chooseApiPath(std::wstring_view path, std::wstring_view fullPath, PathUse use);

}  // namespace pw
