// Windows-style path join and clean, as pure functions.
//
// Both "/" and "\" count as separators in what comes in. The result uses one
// separator only: "\" on Windows, "/" on other systems (kPathSeparator).
// The *With variants take the separator explicitly so that the Windows rules
// are tested on every platform.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace pw {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

/// Cleans a path lexically: separators become `sep`, runs of separators
/// collapse, "." elements go, ".." elements remove the element before them
/// (at the root they go; leading ".." of a relative path stay). A volume
/// prefix ("C:", "\\server\share") is kept. The empty path cleans to ".".
std::string cleanPathWith(std::string_view path, char sep);
inline std::string cleanPath(std::string_view path) { return cleanPathWith(path, kPathSeparator); }

/// Joins the non-empty elements with `sep` and cleans the result; all
/// elements empty gives the empty text.
std::string joinPathWith(std::initializer_list<std::string_view> elements, char sep);
inline std::string joinPath(std::initializer_list<std::string_view> elements) {
  return joinPathWith(elements, kPathSeparator);
}

/// The last element of a path (after the last "/" or "\"), trailing
/// separators and a volume prefix left out; "." for the empty path and one
/// separator for a path of separators only. Views `path` or static text.
std::string_view baseName(std::string_view path);

/// The path without its last element, cleaned ("." when nothing is left;
/// the volume prefix stays, so "\\server\share\x" gives the share).
std::string parentDirWith(std::string_view path, char sep);
inline std::string parentDir(std::string_view path) { return parentDirWith(path, kPathSeparator); }

/// True for a name that Windows opens as a device, whatever the extension
/// and blanks before it: CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 (also
/// with the superscript digits), in any letter case; "nul.txt" and
/// "CON .json" are devices too.
bool isWindowsDeviceName(std::string_view name);

}  // namespace pw
