// Installing catalogue packages into the game folder.
//
// Each package's archive is fetched into the run's download folder (the
// download step, handed in as FetchArchive), checked against the size and
// SHA-256 the catalogue gives, unpacked straight into the
// staging folder in the game folder (a mod's parts where placement.h puts
// them), and swapped in whole (see swap.h): a mod package replaces its own
// folders, a loader package is merged into the game folder, and settings
// files follow package_plan.h. A failure at any step leaves the game
// folder as it was. Every package installed is entered in the install
// record (see install_state.h) with the folders, files and settings files
// it put in place.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/mod.h"
#include "install/archive_check.h"
#include "install/install_record.h"
#include "install/package_plan.h"
#include "platform/fs.h"
#include "platform/lock.h"
#include "platform/temp_folder.h"
#include "util/error.h"
#include "zip/unzip.h"

namespace pw {

/// Succeeds when `fullName` can name a plugin folder: one plain path
/// element that Windows takes as it stands on every system. Refused: the
/// empty name, "." and "..", "/", "\" and ":", the characters < > " | ? *
/// and control characters, a name ending in a dot or a space, and device
/// names (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, also with an extension,
/// in any letter case). The error reads: nieprawidlowa nazwa paczki: "<name>".
[[nodiscard]] Status checkPackageName(std::string_view fullName);

/// The files of a package that are never unpacked, at any depth:
/// "icon.png", "manifest.json", "README.md" and "CHANGELOG.md".
const std::set<std::string>& packageMetadataFiles();

/// The folder of an unpacked loader archive whose contents go to the game
/// folder: the first entry of `extractPath`, in byte order of names, that is
/// a folder holding a folder "BepInEx" (as the file system matches names);
/// otherwise `extractPath` itself.
std::string findPackageRoot(FileSystem& fs, const std::string& extractPath);

/// Fetches `url` into the file `destPath`, which lies in the run's
/// download folder; downloadFile in the program. The archive's digest file
/// (archiveDigestPath), when the fetch leaves one, saves hashing it again.
using FetchArchive = std::function<Status(const std::string& url, const std::string& destPath)>;

/// The prefix of the temporary folders that earlier versions made in the
/// system's temporary folder, followed by decimal digits.
inline constexpr std::string_view kTempDirPrefix = "pakwright-";

/// The name of the lock file in the run's temporary folder and in the
/// program's folder in the game folder.
inline constexpr std::string_view kLockFileName = "lock";

/// One run's installations into one game folder. The run's download folder
/// (downloadDir, in the game folder: never the system's temporary folder)
/// is made with the first package; the object removes it when it goes.
class Installer {
 public:
  Installer(FileSystem& fs, std::string gamePath, FetchArchive fetch);
  ~Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  /// Installs a loader package: the package root's files are merged into
  /// the game folder, all or none. Its archive comes through `fetch`, or
  /// through the installer's own fetch step when none is given.
  [[nodiscard]] Status installBepInEx(const Mod& mod, const FetchArchive& fetch = {});

  /// Installs a mod package: each part of its archive where placement.h
  /// puts it, its own folders (BepInEx\<part>\<FullName>) replaced whole
  /// together, files the mod or the player added to them carried over, and
  /// its configuration files written only where they are not the player's
  /// (see package_plan.h). All of it or none. The archive comes as above.
  [[nodiscard]] Status installMod(const Mod& mod, const FetchArchive& fetch = {});

  /// The game folder's install record, read at the first call.
  const InstallRecord& record();

  /// True when the package, of that kind, is in place exactly as the record
  /// says it was installed (see isUnchanged in install_state.h).
  bool isUnchanged(const Mod& mod, PackageKind kind);

  /// Removes the folders of a recorded mod package the catalogue no longer
  /// lists (never its configuration files), all together, and drops it
  /// from the record. On failure the folders and the record entry stay; but
  /// a name that checkPackageName refuses is dropped from the record, its
  /// folders untouched, and the refusal returned.
  ///
  /// Every change to the record is appended to its journal at once; the
  /// record is written whole when the object goes (and, after a run that
  /// died, at the first look at it).
  [[nodiscard]] Status removeMod(const std::string& fullName);

  /// The run's download folder, made afresh at the first call (a download
  /// ahead of the installs may ask first).
  [[nodiscard]] Result<std::string> runTempDir();

  /// The configuration files of the player's that the last installation
  /// kept, writing the shipped ones beside them.
  const std::vector<KeptSettings>& keptSettings() const { return kept_; }

  /// The run's download folder, empty before the first package.
  const std::string& tempPath() const;

 private:
  struct Fetched {
    std::string Path;
    ArchiveDigest Digest;
  };

  [[nodiscard]] Result<Fetched> fetchArchive(const Mod& mod, std::string_view fileName,
                                             const FetchArchive& fetch);
  [[nodiscard]] Status unpack(const std::string& archivePath, const EntryPlacement& place);
  [[nodiscard]] Status swapIn(const Mod& mod, PackageKind kind, const std::string& sha256,
                              Result<PackagePlan> plan);
  void recordInstalled(const Mod& mod, PackageKind kind, const std::string& sha256,
                       const PackagePlan& plan);
  void journal(std::string_view line);

  FileSystem& fs_;
  std::string gamePath_;
  FetchArchive fetch_;
  std::optional<TempFolder> temp_;
  std::optional<InstallRecord> record_;
  std::vector<KeptSettings> kept_;
  bool recordChanged_ = false;
};

/// Adds the hint to close the game to an error that comes from a file in
/// use by another program; other errors are returned unchanged.
Error withInUseHint(Error error);

/// downloadFile with its usual time limit.
[[nodiscard]] Status download(const std::string& url, const std::string& destPath);

/// The installers with the program's own file system and downloads, each
/// with a run of its own (for tools and tests of a single installation).
[[nodiscard]] Status installBepInEx(const std::string& gamePath, Mod mod);
[[nodiscard]] Status installMod(const std::string& gamePath, Mod mod);

}  // namespace pw
