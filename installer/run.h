// The installation run: catalogue, game folder, installation, summary.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "error.h"
#include "mod.h"

namespace pw {

/// The operations the run calls, so that tests can drive it with stand-ins.
struct RunDeps {
  std::function<Result<ModList>()> fetchModList;
  /// The game folder, or the empty text when none is found.
  std::function<std::string()> findGamePath;
  std::function<Status(const std::string& gamePath, Mod mod)> installBepInEx;
  std::function<Status(const std::string& gamePath, Mod mod)> installMod;
  /// One typed line (the prompt's answer).
  std::function<std::string()> readLine;
  std::function<bool(const std::string& path)> dirExists;
  /// Takes the game folder for this run; false when another run holds it.
  std::function<bool(const std::string& gamePath)> lockGameFolder;
  /// True while the game runs from the game folder.
  std::function<bool(const std::string& gamePath)> gameRunning;
  /// Waits for Enter; false when standard input has ended.
  std::function<bool()> waitForEnter;
  /// Puts back what an earlier run left half done.
  std::function<Status(const std::string& gamePath)> recoverEarlierRuns;
  /// Called after each installation: ends the process when an interrupt
  /// has come meanwhile.
  std::function<void()> checkInterrupt;
  /// The mod server's host, named when the catalogue is empty.
  std::string serverHost;
};

/// The exit codes of a run that reaches its end.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitSomePackagesFailed = 2;

/// Runs the four stages after the banner, writing every report through the
/// console's line kinds, and returns the exit code to end with: 1 when the
/// catalogue cannot be fetched, the typed game folder names no folder,
/// another run holds the game folder or an earlier run's half-done swap
/// cannot be put back; 2 when a package failed; otherwise 0 (also for an
/// empty catalogue).
[[nodiscard]] int runInstaller(const RunDeps& deps);

/// A typed path as the run uses it: double quotes removed from both ends
/// (however many), then Unicode white space.
std::string trimTypedPath(std::string_view line);

/// True for a loader package: its FullName, lower-cased, contains "bepinex".
bool isLoaderPackage(const Mod& mod);

}  // namespace pw
