// The installation run: catalogue, game folder, installation, summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/support_log.h"
#include "catalogue/mod.h"
#include "install/download.h"
#include "install/install.h"
#include "steam/proton.h"
#include "steam/steam.h"
#include "util/error.h"

namespace pw {

/// The player's side of the console: typed answers and the Enter pause.
class PlayerConsole {
 public:
  virtual ~PlayerConsole() = default;

  /// The next typed line (an answer to the prompt); nullopt once the input
  /// has ended.
  virtual std::optional<std::string> readLine() = 0;
  /// Waits for Enter; false when standard input has ended.
  virtual bool waitForEnter() = 0;
  /// Whether a package line shows its download's progress while it waits.
  virtual bool showProgress() = 0;
};

/// The mod server: its catalogue and the packages' archives.
class ModServer {
 public:
  virtual ~ModServer() = default;

  virtual Result<ModList> fetchModList() = 0;
  /// Downloads one archive; the run fetches every changed package's archive
  /// with it ahead of the installs, downloadsAtOnce() at a time. Called from
  /// the download threads.
  [[nodiscard]] virtual Status download(const DownloadJob& job, const std::string& destPath,
                                        const DownloadProgress& progress) = 0;
  virtual std::size_t downloadsAtOnce() = 0;
  /// The server's host, named when the catalogue is empty.
  virtual std::string host() = 0;
};

/// Finding the game folder and making it ready for the installs.
class GameFolders {
 public:
  virtual ~GameFolders() = default;

  /// The game folder (an empty path when none is found) and how it was
  /// found.
  virtual FoundGame findGame() = 0;
  virtual bool dirExists(const std::string& path) = 0;
  /// True when the path names a file (not a folder).
  virtual bool fileExists(const std::string& path) = 0;
  /// Takes the game folder for this run; false when another run holds it.
  virtual bool lockGameFolder(const std::string& gamePath) = 0;
  /// True while the game runs from the game folder.
  virtual bool gameRunning(const std::string& gamePath) = 0;
  /// Puts back what an earlier run left half done.
  [[nodiscard]] virtual Status recoverEarlierRuns(const std::string& gamePath) = 0;
  /// Lets the installed loader run under Proton (Linux); called once after
  /// the installation stage.
  virtual ProtonSetup preferLoaderInProton(const std::string& gamePath) = 0;
};

/// The installations in the game folder and what they have recorded.
class PackageInstaller {
 public:
  virtual ~PackageInstaller() = default;

  /// Install one package, its archive fetched through `fetch`.
  [[nodiscard]] virtual Status installBepInEx(const std::string& gamePath, const Mod& mod,
                                              const FetchArchive& fetch) = 0;
  [[nodiscard]] virtual Status installMod(const std::string& gamePath, const Mod& mod,
                                          const FetchArchive& fetch) = 0;
  /// True when the package (a loader when `loader`) is in place exactly as
  /// it was installed; it is then neither downloaded nor installed.
  virtual bool isUnchanged(const std::string& gamePath, const Mod& mod, bool loader) = 0;
  /// The mod packages the install record names (not the loaders).
  virtual std::vector<std::string> recordedMods(const std::string& gamePath) = 0;
  /// Removes a recorded mod package's plugin folder and its record entry.
  [[nodiscard]] virtual Status removeMod(const std::string& gamePath,
                                         const std::string& fullName) = 0;
  /// The player's configuration files the last installation kept (the
  /// shipped ones written beside them); each gets a grey line under the
  /// package's.
  virtual std::vector<KeptSettings> keptSettings() = 0;
  /// The folder the archives download into (the run's download folder).
  virtual Result<std::string> downloadFolder(const std::string& gamePath) = 0;
  /// The free space of the volume that holds `path`; downloads wait while
  /// they would not fit (see DownloadSpace). An error: no such wait.
  virtual Result<std::uint64_t> freeSpace(const std::string& path) = 0;
  /// Called after each installation: ends the process when an interrupt
  /// has come meanwhile.
  virtual void checkInterrupt() = 0;
};

/// What the run works with: the program's own parts, or fakes in tests.
struct RunDeps {
  PlayerConsole& Console;
  ModServer& Server;
  GameFolders& Game;
  PackageInstaller& Installer;
  /// The support log the run writes what it does to; none when null.
  SupportLog* Log = nullptr;
  /// The running program's version, against which the catalogue's
  /// installer version is compared.
  std::string ProgramVersion{};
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
/// failed; otherwise 0 (also for an empty catalogue). When the catalogue
/// offers an installer newer than `ProgramVersion` (with an address), a
/// yellow line after the catalogue's OK line says where to get it, and the
/// run goes on. After the installs,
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
