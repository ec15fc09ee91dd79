// What a run does in the game folder and the temporary folder before it
// installs: it takes the game folder for itself, puts back what an earlier
// run left half done, and removes the temporary folders of runs that died.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/lock.h"
#include "util/error.h"

namespace pw {

/// Takes the lock of the game folder (<stateDir>\lock, the folders made
/// when missing; a link standing at <stateDir> is replaced by a real
/// folder, see makeStateDir). Gives no lock (nullopt) when another run holds it.
[[nodiscard]] Result<std::optional<FileLock>> lockGameFolder(FileSystem& fs,
                                                             const std::string& gamePath);

/// True for the names of this program's temporary folders: "pakwright-" or
/// "pakwright-bepinex-" followed by 1 to 10 decimal digits, nothing else.
bool isOwnTempDirName(std::string_view name);

/// Removes, in `tempRoot`, each of this program's temporary folders whose
/// lock can be taken: its run has ended. A live run's folder is never
/// touched. Failures are ignored.
void removeStaleTempDirs(FileSystem& fs, const std::string& tempRoot);

/// Before installing: puts back a swap that an earlier run left half done
/// and clears the staging area (see recoverSwap), folds the record's
/// journal into the record (foldLeftJournal), removes the downloads a
/// run that died left (downloadDir), then the temporary folders that
/// earlier versions left in the system's temporary folder.
[[nodiscard]] Status recoverEarlierRuns(FileSystem& fs, const std::string& gamePath);

}  // namespace pw
