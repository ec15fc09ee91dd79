#include "install/session.h"

#include <vector>

#include "install/install.h"
#include "install/install_state.h"
#include "install/swap.h"
#include "util/path.h"

namespace pw {
namespace {

constexpr std::size_t kMaxDigits = 10;  // an unsigned 32-bit number

bool isDecimal(std::string_view text) {
  if (text.empty() || text.size() > kMaxDigits) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Result<std::optional<FileLock>> lockGameFolder(FileSystem& fs, const std::string& gamePath) {
  if (Status made = makeStateDir(fs, gamePath); !made) return fail(std::move(made.error()));
  return FileLock::tryAcquire(joinPath({stateDir(gamePath), kLockFileName}));
}

bool isOwnTempDirName(std::string_view name) {
  // Loader installations of earlier versions had a prefix of their own.
  for (std::string_view prefix : {std::string_view("pakwright-bepinex-"), kTempDirPrefix}) {
    if (name.starts_with(prefix) && isDecimal(name.substr(prefix.size()))) return true;
  }
  return false;
}

void removeStaleTempDirs(FileSystem& fs, const std::string& tempRoot) {
  std::vector<std::string> names;
  (void)fs.listDir(tempRoot, names);
  for (const std::string& name : names) {
    if (!isOwnTempDirName(name)) continue;
    const std::string dir = joinPath({tempRoot, name});
    Result<EntryType> type = fs.entryType(dir);
    if (!type || *type != EntryType::Directory) continue;
    Result<std::optional<FileLock>> lock = FileLock::tryAcquire(joinPath({dir, kLockFileName}));
    if (!lock || !*lock) continue;
    // On Windows the lock file can go only once it is closed. A run never
    // takes an existing folder again, so nothing comes in between.
    (*lock)->release();
    (void)fs.removeTree(dir);
  }
}

Status recoverEarlierRuns(FileSystem& fs, const std::string& gamePath) {
  if (Status recovered = recoverSwap(fs, gamePath); !recovered) return recovered;
  // A record that cannot be written now is folded by a later run: the
  // journal stays until then.
  (void)foldLeftJournal(fs, gamePath);
  (void)fs.removeTree(downloadDir(gamePath));
  // Earlier versions downloaded into the system's temporary folder.
  removeStaleTempDirs(fs, tempDir());
  return {};
}

}  // namespace pw
