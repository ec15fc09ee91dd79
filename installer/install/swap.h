// Replacing a package's files in the game folder whole or not at all.
//
// A package is unpacked complete into a staging folder inside the program's
// own folder in the game folder (BepInEx\.pakwright, on the game folder's
// volume), then swapped in by renames. A journal in the same folder names
// the swap while it runs, so that a run that dies half way is put back by
// the next one. Nothing half-made ever stands in BepInEx\plugins.
//
// Layout of BepInEx\.pakwright:
//   lock               held by the run that installs into this game folder
//   installed.json     the install record (see install_state.h)
//   installed.journal  the record's changes since it was last written whole
//   download           the run's downloaded archives (see install.h)
//   journal            present exactly while a swap runs
//   stage\new          the unpacked package
//   stage\aside\<n>    the package's n-th folder, set aside by the swap
//   stage\old          the files a merge set aside
//   stage\undone\<n>   what a rollback took out again
//   trash-<n>          a staging area that could not be removed (a file in it
//                      held open); the next run removes it
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "util/error.h"

namespace pw {

/// gamePath\BepInEx\.pakwright.
std::string stateDir(const std::string& gamePath);

/// Makes <stateDir> with its missing parents, as a real folder: a link or
/// junction that stands there is removed as a link first (its target
/// untouched), so that nothing the program removes in its folder is ever
/// reached through one.
[[nodiscard]] Status makeStateDir(FileSystem& fs, const std::string& gamePath);

/// The folder the run's archives download into: <stateDir>\download, on
/// the game folder's volume, where they are unpacked.
std::string downloadDir(const std::string& gamePath);

/// The staging area: <stateDir>\stage.
std::string stagingAreaDir(const std::string& gamePath);

/// The folder a package is unpacked into: <stateDir>\stage\new.
std::string stagingDir(const std::string& gamePath);

/// Empties the staging area and makes <stateDir>\stage afresh (not "new",
/// which unpacking makes); a staging area that cannot be removed is moved
/// aside to trash-<n>. No journal may be present.
[[nodiscard]] Status prepareStaging(FileSystem& fs, const std::string& gamePath);

/// Removes the staging area; failures are left for the next run.
void clearStaging(FileSystem& fs, const std::string& gamePath);

/// A folder a package owns (BepInEx\<part>\<FullName>), replaced whole.
struct FolderSwap {
  /// The folder, relative to the game folder.
  std::string Target;
  /// Its new content, relative to the staging folder; empty when the
  /// package no longer has this folder and the old one only goes.
  std::string Staged;
};

/// A file moved into place, replacing a file of that name.
struct FileMove {
  /// Relative to the staging folder.
  std::string Staged;
  /// Relative to the game folder.
  std::string Target;
};

/// Everything one package changes in the game folder.
struct PackageSwap {
  std::vector<FolderSwap> Folders;
  std::vector<FileMove> Files;
};

/// Puts the package in place as one transaction under the journal: each
/// old folder is moved aside and its new one moved in, then each file is
/// moved into place (the file it replaces set aside, missing folders
/// made), then the journal is removed. On any failure every step is undone
/// and the error returned; a folder that cannot be moved aside (a file in
/// it is open) leaves everything as it was. A file whose target is a
/// folder, or whose target's folder is a file, fails before anything
/// changes: "<path>: w miejscu pliku paczki jest folder" or "<path>: w
/// miejscu folderu paczki jest plik".
[[nodiscard]] Status swapPackage(FileSystem& fs, const std::string& gamePath,
                                 const PackageSwap& swap);

/// True for a path relative to the game folder inside the program's own
/// folder BepInEx\.pakwright (as Windows matches names): a package never
/// writes there.
bool isStatePath(std::string_view relative);

/// Removes the folders (relative to the game folder) as one swap that
/// moves them aside together, then clears the staging area: the game never
/// sees the package half gone. A folder that cannot be moved (a file in it
/// is open) leaves every folder whole and the error is returned; missing
/// folders are passed over.
[[nodiscard]] Status removePackageFolders(FileSystem& fs, const std::string& gamePath,
                                          const std::vector<std::string>& folders);

/// Puts back a swap that a run left half done (a journal is present), then
/// removes the staging area, what earlier runs moved aside and a record
/// left half written. Succeeds at once when there is
/// nothing to do; on failure the journal stays for the next attempt.
[[nodiscard]] Status recoverSwap(FileSystem& fs, const std::string& gamePath);

}  // namespace pw
