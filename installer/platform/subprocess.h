// Running a command-line tool and taking its output. One implementation per
// platform: subprocess_posix.cpp and subprocess_windows.cpp. (Not "process.h":
// that name belongs to the C runtime on Windows.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/exe_lookup.h"

namespace pw {

/// Runs the tool `name`, a bare file name looked up by findExecutable() with
/// this process's PATH (and, on Windows, PATHEXT and
/// NoDefaultCurrentDirectoryInExePath), started by its full path with
/// `args`. Standard input is the null device; standard error is read and
/// thrown away; the tool inherits the environment and current directory and
/// no console window opens for it. Waits for the tool with no time limit.
///
/// On success (the tool started and exited with status 0) returns all of
/// its standard output as bytes. Otherwise returns an error: the lookup's,
/// a failure to start, or "<name>: exit status <n>".
[[nodiscard]] Result<std::string> runTool(std::string_view name,
                                          const std::vector<std::string>& args);

/// A console tool's output as UTF-8 text. On Windows, output that is valid
/// UTF-8 (plain ASCII included) is kept as it is; other output is taken as
/// text in the system's OEM code page, the one a tool such as `reg` writes
/// in when its output goes to a pipe, and converted. Elsewhere the bytes are
/// returned unchanged.
std::string toolOutputText(std::string bytes);

/// The lookup environment of this process (the platform's flavor, PATH and
/// friends, the current directory and real file tests).
ExeLookupEnv processLookupEnv();

/// Quotes one argument for a Windows command line so that the Microsoft C
/// runtime and CommandLineToArgvW read it back unchanged.
std::string quoteWindowsArg(std::string_view arg);

}  // namespace pw
