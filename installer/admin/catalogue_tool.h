// The command line of pakwright-catalogue, the mod server admin's tool:
// "build" makes a catalogue from a folder of archives, "check" checks a
// published one. The entry point (catalogue_main.cpp) only hands over the
// arguments and the output streams.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace pw {

/// Exit codes of the tool.
inline constexpr int kToolOk = 0;
inline constexpr int kToolProblems = 1;
inline constexpr int kToolUsage = 2;

/// A parsed command line.
struct ToolCommand {
  enum class Kind { Help, Build, Check } Command = Kind::Help;
  // build
  std::string Folder;
  std::string BaseUrl;
  std::string OutputPath;  // empty: standard output
  std::string Owner;
  std::string InstallerPath;
  std::string InstallerUrl;
  bool Strict = false;
  // check
  std::string Host;  // empty: the compiled-in mod server
};

/// Reads the arguments after the program's name. Fails with the reason
/// (in Polish) for anything else than "build <folder> --base-url <url>
/// [-o <file>] [--owner <owner>] [--installer <exe> --installer-url <url>]
/// [--strict]" (options in any order; the two installer options together),
/// "check [<host>]" and "help", "-h" or "--help".
[[nodiscard]] Result<ToolCommand> parseToolArgs(const std::vector<std::string>& args);

/// The usage text, naming `host` as the default of check.
std::string toolUsage(std::string_view host);

/// Where the tool writes: the catalogue (without -o) and check's report go
/// to Out, build's report and errors to Err.
struct ToolOutput {
  std::function<void(std::string_view)> Out;
  std::function<void(std::string_view)> Err;
};

/// Runs the tool for `args` (args[0] is the program's name): kToolOk when
/// all went well (build: also when it only warned), kToolProblems when a
/// check found a problem, build failed or --strict refused to write, and
/// kToolUsage with the usage text for a bad command line.
int runCatalogueTool(const std::vector<std::string>& args, const ToolOutput& output);

}  // namespace pw
