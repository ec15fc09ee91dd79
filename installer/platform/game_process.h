// Whether the game runs from a given folder. One implementation per
// platform: game_process_windows.cpp (a process whose image lies in the
// folder) and game_process_posix.cpp (a process whose executable or command
// line names a file in the folder, which covers Wine and Proton); the pure
// rules in game_process.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pw {

/// True when a process other than this one runs from inside `gamePath`.
/// Processes that cannot be looked at are passed over.
bool gameRunningFrom(const std::string& gamePath);

/// True when `path` lies strictly inside `folder`; both are cleaned
/// absolute paths with the separator `sep`. With `ignoreCase` letters
/// compare by Unicode simple case folding, as Windows matches names.
bool isInsideFolder(std::string_view folder, std::string_view path, char sep, bool ignoreCase);

/// The POSIX path that a command-line argument names, when it names one
/// absolutely: the argument itself when it starts with "/", and a Wine path
/// on drive Z: ("Z:\home\x" or "z:/home/x") turned into "/home/x".
std::optional<std::string> argumentAsPosixPath(std::string_view argument);

}  // namespace pw
