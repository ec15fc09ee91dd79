// Finding a command-line tool by its bare name, as a pure rule: the file
// system is reached only through the predicates passed in, so the Windows
// rule is tested on every platform.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace pw {

enum class ExeFlavor {
  /// PATH split at ";", each folder tried with every PATHEXT extension; the
  /// current directory is looked at first unless the environment variable
  /// NoDefaultCurrentDirectoryInExePath is set, and a match there is refused.
  Windows,
  /// PATH split at ":", the name tried as it is; the executable bit stands
  /// for PATHEXT and the current directory is never looked at.
  Posix,
};

/// What the lookup sees of the process and its file system.
struct ExeLookupEnv {
  ExeFlavor Flavor = ExeFlavor::Posix;
  std::string Path;                  // value of PATH
  std::string PathExt;               // value of PATHEXT (Windows; empty: ".com;.exe;.bat;.cmd")
  bool NoDefaultCurrentDir = false;  // NoDefaultCurrentDirectoryInExePath is set
  std::string CurrentDir;  // the current directory (empty: its files are named relatively)
  /// True when `path` names a file that can be run (not a folder).
  std::function<bool(const std::string& path)> IsExecutable;
  /// True when both paths name the very same file. When unset, the paths
  /// are compared as text (letter case ignored for ASCII on Windows).
  std::function<bool(const std::string& a, const std::string& b)> SameFile;
};

/// Finds the tool `name` (a bare file name, no folder) and returns the full
/// path to run.
///
/// PATH entries are tried in order, empty ones passed over; the first match
/// wins. A match reached through a relative entry is an error, and so is a
/// match in the current directory (Windows only, see ExeFlavor) unless the
/// first PATH match is that very same file, in which case the PATH match is
/// returned. No match in any PATH folder is an error.
[[nodiscard]] Result<std::string> findExecutable(std::string_view name, const ExeLookupEnv& env);

/// True when `path` is absolute for `flavor`: "C:\..." or "\\server\..." on
/// Windows ("\x" without a drive is relative there), "/..." on POSIX.
bool isAbsolutePath(std::string_view path, ExeFlavor flavor);

}  // namespace pw
