// The installation run: catalogue, game folder, installation, summary.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "mod.h"
#include "proton.h"

namespace pw {

/// The operations the run calls, so that tests can drive it with stand-ins.
struct RunDeps {
  std::function<Result<ModList>()> fetchModList;
  /// The game folder, or the empty text when none is found.
  std::function<std::string()> findGamePath;
  std::function<Status(const std::string& gamePath, Mod mod)> installBepInEx;
  std::function<Status(const std::string& gamePath, Mod mod)> installMod;
  /// The next typed line (an answer to the prompt); nullopt once the input
  /// has ended.
  std::function<std::optional<std::string>()> readLine;
  std::function<bool(const std::string& path)> dirExists;
  /// True when the path names a file (not a folder).
  std::function<bool(const std::string& path)> fileExists;
  /// Lets the installed loader run under Proton (Linux); called once after
  /// the installation stage. Unset: nothing to do.
  std::function<ProtonSetup(const std::string& gamePath)> preferLoaderInProton;
  /// The mod server's host, named when the catalogue is empty.
  std::string serverHost;
};

/// Runs the four stages after the banner, writing every report through the
/// console's line kinds, and returns the exit code to end with: 1 when the
/// catalogue cannot be fetched or no typed path named a game folder (three
/// tries, fewer when the input ends), otherwise 0 (also when packages
/// failed, or the catalogue is empty).
[[nodiscard]] int runInstaller(const RunDeps& deps);

/// A typed path as the run uses it: double quotes and Unicode white space
/// removed from both ends, however many and in whatever mix.
std::string trimTypedPath(std::string_view line);

/// True for a loader package: its FullName, lower-cased, contains "bepinex".
bool isLoaderPackage(const Mod& mod);

}  // namespace pw
