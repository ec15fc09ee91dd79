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
//   journal            present exactly while a swap runs
//   stage\new          the unpacked package
//   stage\old          what the swap set aside
//   stage\undone       what a rollback took out again
//   trash-<n>          a staging area that could not be removed (a file in it
//                      held open); the next run removes it
#pragma once

#include <string>
#include <vector>

#include "platform/fs.h"
#include "util/error.h"

namespace pw {

/// gamePath\BepInEx\.pakwright.
std::string stateDir(const std::string& gamePath);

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

/// Swaps the staging folder in for gamePath\BepInEx\plugins\<fullName>: the
/// old plugin folder (when there is one) is moved aside, the new one moved
/// into place, the journal removed. On any failure the old folder is put
/// back and the error returned; a folder that cannot be moved aside (a file
/// in it is open) leaves everything as it was.
[[nodiscard]] Status swapPluginFolder(FileSystem& fs, const std::string& gamePath,
                                      const std::string& fullName);

/// Merges the tree below `packageRoot` (the staging folder or a folder in
/// it) into the game folder: every file is moved into place by a
/// rename, the file it replaces moved aside first and put back if any step
/// fails; folders that were missing are made, and removed again on failure.
/// Anything the package holds below BepInEx\.pakwright is left out. Nothing
/// in the game folder is removed on success. When `merged` is given, it
/// receives the paths of the files moved in, relative to the game folder.
[[nodiscard]] Status mergeIntoGameFolder(FileSystem& fs, const std::string& gamePath,
                                         const std::string& packageRoot,
                                         std::vector<std::string>* merged = nullptr);

/// Removes gamePath\BepInEx\plugins\<fullName> the way a swap replaces it:
/// the folder is moved aside into the staging area in one rename, then the
/// staging area is cleared. A folder that cannot be moved (a file in it is
/// open) stays whole and the error is returned; a missing folder is success.
[[nodiscard]] Status removePluginFolder(FileSystem& fs, const std::string& gamePath,
                                        const std::string& fullName);

/// Puts back a swap that a run left half done (a journal is present), then
/// removes the staging area, what earlier runs moved aside and a record
/// left half written. Succeeds at once when there is
/// nothing to do; on failure the journal stays for the next attempt.
[[nodiscard]] Status recoverSwap(FileSystem& fs, const std::string& gamePath);

}  // namespace pw
