// The installation run: catalogue, game folder, installation, summary.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/support_log.h"
#include "catalogue/mod.h"
#include "install/download_queue.h"
#include "install/install.h"
#include "steam/proton.h"
#include "steam/steam.h"
#include "util/error.h"

namespace pw {

/// The operations the run calls, so that tests can drive it with stand-ins.
struct RunDeps {
  std::function<Result<ModList>()> fetchModList;
  /// The game folder (an empty path when none is found) and how it was
  /// found.
  std::function<FoundGame()> findGame;
  /// Install one package, its archive fetched through `fetch`.
  std::function<Status(const std::string& gamePath, const Mod& mod, const FetchArchive& fetch)>
      installBepInEx;
  std::function<Status(const std::string& gamePath, const Mod& mod, const FetchArchive& fetch)>
      installMod;
  /// The player's configuration files the last installation kept (the
  /// shipped ones written beside them); each gets a grey line under the
  /// package's. Unset: none.
  std::function<std::vector<KeptSettings>()> keptSettings;
  /// True when the package (a loader when `loader`) is in place exactly as
  /// it was installed; it is then neither downloaded nor installed. Unset:
  /// every package installs.
  std::function<bool(const std::string& gamePath, const Mod& mod, bool loader)> isUnchanged;
  /// The mod packages the install record names (not the loaders). Unset:
  /// none.
  std::function<std::vector<std::string>(const std::string& gamePath)> recordedMods;
  /// Removes a recorded mod package's plugin folder and its record entry.
  std::function<Status(const std::string& gamePath, const std::string& fullName)> removeMod;
  /// Downloads one archive; the run fetches every changed package's archive
  /// with it ahead of the installs, `downloadsAtOnce` at a time.
  DownloadQueue::Download download;
  /// The folder the archives download into (the run's temporary folder).
  std::function<Result<std::string>(const std::string& gamePath)> downloadFolder;
  std::size_t downloadsAtOnce = 1;
  /// Whether a package line shows its download's progress while it waits.
  bool showProgress = false;
  /// The next typed line (an answer to the prompt); nullopt once the input
  /// has ended.
  std::function<std::optional<std::string>()> readLine;
  std::function<bool(const std::string& path)> dirExists;
  /// True when the path names a file (not a folder).
  std::function<bool(const std::string& path)> fileExists;
  /// Lets the installed loader run under Proton (Linux); called once after
  /// the installation stage. Unset: nothing to do.
  std::function<ProtonSetup(const std::string& gamePath)> preferLoaderInProton;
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
  /// The support log the run writes what it does to; none when null.
  SupportLog* log = nullptr;
};

/// The exit codes of a run that reaches its end.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitSomePackagesFailed = 2;

/// Runs the four stages after the banner, writing every report through the
/// console's line kinds, and returns the exit code to end with: 1 when the
/// catalogue cannot be fetched, no typed path named a game folder (three
/// tries, fewer when the input ends), another run holds the game folder or
/// an earlier run's half-done swap cannot be put back; 2 when a package
/// failed; otherwise 0 (also for an empty catalogue). After the installs,
/// every recorded mod package the catalogue no longer lists is removed; a
/// removal that fails is a warning and changes no exit code.
///
/// The support log gets the catalogue's outcome, how the game folder was
/// found or typed, every error and warning shown, one line per package
/// (see packageLogLine) and the summary. When a package failed and the log
/// holds every line so far, a grey "Dziennik: <path>" line follows the
/// "Folder:" line.
[[nodiscard]] int runInstaller(const RunDeps& deps);

/// A typed path as the run uses it: double quotes and Unicode white space
/// removed from both ends, however many and in whatever mix.
std::string trimTypedPath(std::string_view line);

}  // namespace pw
