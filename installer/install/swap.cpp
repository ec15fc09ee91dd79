#include "install/swap.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "install/install_record.h"
#include "install/journal.h"
#include "platform/interrupt.h"
#include "util/ascii.h"
#include "util/path.h"

namespace pw {
namespace {

constexpr unsigned kJournalMode = 0644;

std::string journalPath(const std::string& gamePath) {
  return joinPath({stateDir(gamePath), "journal"});
}
std::string inStagingArea(const std::string& gamePath, std::string_view relative) {
  return joinPath({stagingAreaDir(gamePath), relative});
}
std::string setAsideFile(const std::string& gamePath, std::string_view relative) {
  return joinPath({stagingAreaDir(gamePath), "old", relative});
}
std::string undoneDir(const std::string& gamePath, std::size_t index) {
  return joinPath({stagingAreaDir(gamePath), "undone", std::to_string(index)});
}

bool exists(FileSystem& fs, const std::string& path) { return fs.entryType(path).has_value(); }

// Keeps the first failure of a run of steps that all go on regardless.
void keepFirst(Status& result, Status step) {
  if (result && !step) result = std::move(step);
}

Status writeJournal(FileSystem& fs, const std::string& gamePath, const Journal& journal) {
  const std::string path = journalPath(gamePath);
  const std::string data = encodeJournal(journal);
  Result<File> file = fs.create(path, kJournalMode);
  if (!file) return fail(std::move(file.error()));
  Status written = fs.write(*file, data.data(), data.size());
  file->close();
  if (!written) (void)fs.remove(path);  // cut short; the next run would ignore it anyway
  return written;
}

// Takes out what a folder swap moved in and puts the old folder back. Looks
// at the disk rather than at how far the swap got, so that it serves a
// failed swap and a run that died alike, and can be repeated.
Status rollBackFolder(FileSystem& fs, const std::string& gamePath, const JournalFolder& folder,
                      std::size_t index) {
  const std::string target = joinPath({gamePath, folder.Target});
  const std::string aside = inStagingArea(gamePath, folder.Aside);
  // The new folder is in place once its staged copy is gone.
  if (folder.HasNew && !exists(fs, inStagingArea(gamePath, folder.Staged)) && exists(fs, target)) {
    const std::string undone = undoneDir(gamePath, index);
    (void)fs.removeTree(undone);            // left by an earlier attempt
    (void)makeDirs(fs, parentDir(undone));  // a failure shows in the rename
    if (Status out = fs.rename(target, undone); !out) return out;
  }
  if (folder.HadOld && exists(fs, aside) && !exists(fs, target)) return fs.rename(aside, target);
  return {};
}

// Undoes a merge step by step, last step first: a file moved in goes (or
// back to where it came from), a file set aside comes back, a folder made
// goes when it is empty again. Goes on after a failure.
Status rollBackItems(FileSystem& fs, const std::string& gamePath, const Journal& journal) {
  Status result;
  for (auto it = journal.Items.rbegin(); it != journal.Items.rend(); ++it) {
    const std::string target = joinPath({gamePath, it->Relative});
    if (it->IsFolder) {
      (void)fs.remove(target);  // not empty: something of the game's own is in it
      continue;
    }
    const std::string old = setAsideFile(gamePath, it->Relative);
    if (it->HadOld) {
      if (!exists(fs, old)) continue;
      if (exists(fs, target)) keepFirst(result, fs.remove(target));
      keepFirst(result, fs.rename(old, target));
    } else if (!exists(fs, inStagingArea(gamePath, it->Staged)) && exists(fs, target)) {
      keepFirst(result, fs.remove(target));
    }
  }
  return result;
}

Status rollBack(FileSystem& fs, const std::string& gamePath, const Journal& journal) {
  Status result = rollBackItems(fs, gamePath, journal);
  for (std::size_t i = journal.Folders.size(); i-- > 0;) {
    keepFirst(result, rollBackFolder(fs, gamePath, journal.Folders[i], i));
  }
  return result;
}

// Runs the swap's steps with the journal in place, then removes the journal:
// that removal is the moment the swap counts as done. On any failure the
// steps are undone and the journal goes too; when even that fails, the
// journal stays and the next run puts things back.
template <class Steps>
Status journaled(FileSystem& fs, const std::string& gamePath, const Journal& journal, Steps steps) {
  InterruptShield shield;
  if (Status written = writeJournal(fs, gamePath, journal); !written) return written;
  Status result = steps();
  if (result) {
    result = fs.remove(journalPath(gamePath));
    if (result) return result;
  }
  if (Status undone = rollBack(fs, gamePath, journal); undone)
    (void)fs.remove(journalPath(gamePath));
  return result;
}

Status moveFolder(FileSystem& fs, const std::string& gamePath, const JournalFolder& folder) {
  const std::string target = joinPath({gamePath, folder.Target});
  if (folder.HadOld) {
    const std::string aside = inStagingArea(gamePath, folder.Aside);
    (void)makeDirs(fs, parentDir(aside));  // a failure shows in the rename
    if (Status moved = fs.rename(target, aside); !moved) return moved;
  }
  if (!folder.HasNew) return {};
  (void)makeDirs(fs, parentDir(target));  // a failure shows in the rename
  return fs.rename(inStagingArea(gamePath, folder.Staged), target);
}

Status moveFile(FileSystem& fs, const std::string& gamePath, const JournalItem& item) {
  const std::string target = joinPath({gamePath, item.Relative});
  if (item.IsFolder) return fs.makeDir(target);
  if (item.HadOld) {
    const std::string old = setAsideFile(gamePath, item.Relative);
    (void)makeDirs(fs, parentDir(old));  // a failure shows in the rename
    if (Status aside = fs.rename(target, old); !aside) return aside;
  }
  return fs.rename(inStagingArea(gamePath, item.Staged), target);
}

Status swapSteps(FileSystem& fs, const std::string& gamePath, const Journal& journal) {
  for (const JournalFolder& folder : journal.Folders) {
    if (Status moved = moveFolder(fs, gamePath, folder); !moved) return moved;
  }
  for (const JournalItem& item : journal.Items) {
    if (Status moved = moveFile(fs, gamePath, item); !moved) return moved;
  }
  return {};
}

// The folders a file's target needs that are missing, outermost first.
Status planFolders(FileSystem& fs, const std::string& gamePath, const std::string& relative,
                   std::set<std::string>& planned, std::vector<JournalItem>& items) {
  std::vector<std::string> missing;
  for (std::string folder = parentDir(relative); !folder.empty() && !planned.contains(folder);
       folder = parentDir(folder)) {
    const std::string path = joinPath({gamePath, folder});
    Result<EntryType> present = fs.entryType(path);
    if (present && *present == EntryType::Directory) break;
    if (present) return fail(path + ": w miejscu folderu paczki jest plik");
    missing.push_back(folder);
    if (parentDir(folder) == folder) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    planned.insert(*it);
    JournalItem folder;
    folder.IsFolder = true;
    folder.Relative = *it;
    items.push_back(std::move(folder));
  }
  return {};
}

Result<Journal> planSwap(FileSystem& fs, const std::string& gamePath, const PackageSwap& swap) {
  Journal journal;
  for (std::size_t i = 0; i < swap.Folders.size(); ++i) {
    const FolderSwap& folder = swap.Folders[i];
    const bool hasNew = !folder.Staged.empty();
    journal.Folders.push_back({folder.Target, hasNew ? joinPath({"new", folder.Staged}) : "",
                               joinPath({"aside", std::to_string(i)}),
                               exists(fs, joinPath({gamePath, folder.Target})), hasNew});
  }
  std::set<std::string> planned;
  for (const FileMove& move : swap.Files) {
    const std::string target = joinPath({gamePath, move.Target});
    Result<EntryType> present = fs.entryType(target);
    if (present && *present == EntryType::Directory)
      return fail(target + ": w miejscu pliku paczki jest folder");
    if (Status folders = planFolders(fs, gamePath, move.Target, planned, journal.Items); !folders)
      return fail(std::move(folders.error()));
    journal.Items.push_back({.IsFolder = false,
                             .Relative = move.Target,
                             .Staged = joinPath({"new", move.Staged}),
                             .HadOld = present.has_value()});
  }
  return journal;
}

constexpr std::string_view kTrashPrefix = "trash-";
constexpr int kTrashSlots = 100;

Status moveToTrash(FileSystem& fs, const std::string& gamePath, const std::string& path) {
  Status result = fail("rename " + path + ": " + stateDir(gamePath));
  for (int slot = 1; slot <= kTrashSlots; ++slot) {
    const std::string target =
        joinPath({stateDir(gamePath), std::string(kTrashPrefix) + std::to_string(slot)});
    if (exists(fs, target)) continue;
    return fs.rename(path, target);
  }
  return result;
}

void emptyTrash(FileSystem& fs, const std::string& gamePath) {
  std::vector<std::string> names;
  (void)fs.listDir(stateDir(gamePath), names);
  for (const std::string& name : names) {
    if (name.starts_with(kTrashPrefix)) (void)fs.removeTree(joinPath({stateDir(gamePath), name}));
  }
}

}  // namespace

std::string stateDir(const std::string& gamePath) {
  return joinPath({gamePath, "BepInEx", ".pakwright"});
}

std::string downloadDir(const std::string& gamePath) {
  return joinPath({stateDir(gamePath), "download"});
}

Status makeStateDir(FileSystem& fs, const std::string& gamePath) {
  const std::string dir = stateDir(gamePath);
  if (Result<EntryType> type = fs.entryType(dir); type && *type == EntryType::Symlink) {
    if (Status removed = fs.remove(dir); !removed) return removed;
  }
  return makeDirs(fs, dir);
}

std::string stagingAreaDir(const std::string& gamePath) {
  return joinPath({stateDir(gamePath), "stage"});
}

std::string stagingDir(const std::string& gamePath) {
  return joinPath({stagingAreaDir(gamePath), "new"});
}

Status prepareStaging(FileSystem& fs, const std::string& gamePath) {
  const std::string stage = stagingAreaDir(gamePath);
  if (Status removed = fs.removeTree(stage); !removed) {
    // Something in it is held open: under Wine a running game keeps the
    // DLLs of a plugin folder that was set aside. Moved out of the way, it
    // blocks no later package; the next run removes it.
    if (Status moved = moveToTrash(fs, gamePath, stage); !moved) return removed;
  }
  return makeDirs(fs, stage);
}

void clearStaging(FileSystem& fs, const std::string& gamePath) {
  (void)fs.removeTree(stagingAreaDir(gamePath));
}

bool isStatePath(std::string_view relative) {
  const std::string state = joinPath({"BepInEx", ".pakwright"});
  if (relative.size() < state.size() || !equalsAsciiFold(relative.substr(0, state.size()), state))
    return false;
  return relative.size() == state.size() || relative[state.size()] == kPathSeparator;
}

Status swapPackage(FileSystem& fs, const std::string& gamePath, const PackageSwap& swap) {
  Result<Journal> journal = planSwap(fs, gamePath, swap);
  if (!journal) return fail(std::move(journal.error()));
  return journaled(fs, gamePath, *journal, [&] { return swapSteps(fs, gamePath, *journal); });
}

Status removePackageFolders(FileSystem& fs, const std::string& gamePath,
                            const std::vector<std::string>& folders) {
  PackageSwap swap;
  for (const std::string& folder : folders) {
    if (exists(fs, joinPath({gamePath, folder}))) swap.Folders.push_back({folder, ""});
  }
  if (swap.Folders.empty()) return {};
  if (Status prepared = prepareStaging(fs, gamePath); !prepared) return prepared;
  Status removed = swapPackage(fs, gamePath, swap);
  clearStaging(fs, gamePath);
  return removed;
}

Status recoverSwap(FileSystem& fs, const std::string& gamePath) {
  InterruptShield shield;
  const std::string path = journalPath(gamePath);
  if (exists(fs, path)) {
    Result<std::string> data = readFile(fs, path);
    if (!data) return fail(std::move(data.error()));
    // A journal cut short was being written before its swap began.
    if (std::optional<Journal> journal = decodeJournal(*data)) {
      if (Status undone = rollBack(fs, gamePath, *journal); !undone) return undone;
    }
    if (Status removed = fs.remove(path); !removed) return removed;
  }
  emptyTrash(fs, gamePath);
  // A record that was being written when the run died; the old one stands.
  (void)fs.remove(joinPath({stateDir(gamePath), kInstallRecordNewName}));
  if (Status removed = fs.removeTree(stagingAreaDir(gamePath)); !removed) {
    if (Status moved = moveToTrash(fs, gamePath, stagingAreaDir(gamePath)); !moved) return removed;
  }
  return {};
}

}  // namespace pw
