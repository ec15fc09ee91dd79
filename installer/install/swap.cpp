#include "install/swap.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "install/install_record.h"
#include "install/journal.h"
#include "platform/interrupt.h"
#include "util/path.h"

namespace pw {
namespace {

constexpr unsigned kJournalMode = 0644;

std::string journalPath(const std::string& gamePath) {
  return joinPath({stateDir(gamePath), "journal"});
}
std::string setAsideDir(const std::string& gamePath) {
  return joinPath({stagingAreaDir(gamePath), "old"});
}
std::string undoneDir(const std::string& gamePath) {
  return joinPath({stagingAreaDir(gamePath), "undone"});
}
std::string pluginDir(const std::string& gamePath, const std::string& fullName) {
  return joinPath({gamePath, "BepInEx", "plugins", fullName});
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

// Takes out what a plugin folder swap moved in and puts the old folder back.
// Looks at the disk rather than at how far the swap got, so that it serves
// a failed swap and a run that died alike, and can be repeated.
Status rollBackPlugin(FileSystem& fs, const std::string& gamePath, const Journal& journal) {
  const std::string target = pluginDir(gamePath, journal.FullName);
  const std::string old = setAsideDir(gamePath);
  if (journal.HadOld && !exists(fs, old)) return {};  // never moved aside
  if (exists(fs, target)) {
    (void)fs.removeTree(undoneDir(gamePath));  // left by an earlier attempt
    if (Status out = fs.rename(target, undoneDir(gamePath)); !out) return out;
  }
  if (journal.HadOld) return fs.rename(old, target);
  return {};
}

std::string stagedPath(const std::string& gamePath, const Journal& journal,
                       const JournalItem& item) {
  return joinPath({stagingDir(gamePath), journal.PackageRoot, item.Relative});
}

// Undoes a loader merge step by step, last step first: a file moved in goes
// (or back to where it came from), a file set aside comes back, a folder
// made goes when it is empty again. Goes on after a failure.
Status rollBackLoader(FileSystem& fs, const std::string& gamePath, const Journal& journal) {
  Status result;
  for (auto it = journal.Items.rbegin(); it != journal.Items.rend(); ++it) {
    const std::string target = joinPath({gamePath, it->Relative});
    if (it->IsFolder) {
      (void)fs.remove(target);  // not empty: something of the game's own is in it
      continue;
    }
    const std::string old = joinPath({setAsideDir(gamePath), it->Relative});
    if (it->HadOld) {
      if (!exists(fs, old)) continue;
      if (exists(fs, target)) keepFirst(result, fs.remove(target));
      keepFirst(result, fs.rename(old, target));
    } else if (!exists(fs, stagedPath(gamePath, journal, *it)) && exists(fs, target)) {
      keepFirst(result, fs.remove(target));
    }
  }
  return result;
}

Status rollBack(FileSystem& fs, const std::string& gamePath, const Journal& journal) {
  return journal.IsLoader ? rollBackLoader(fs, gamePath, journal)
                          : rollBackPlugin(fs, gamePath, journal);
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

Status movePluginFolder(FileSystem& fs, const std::string& gamePath, const Journal& journal) {
  const std::string target = pluginDir(gamePath, journal.FullName);
  if (journal.HadOld) {
    if (Status aside = fs.rename(target, setAsideDir(gamePath)); !aside) return aside;
  } else {
    (void)makeDirs(fs, parentDir(target));  // a failure shows in the rename
  }
  return fs.rename(stagingDir(gamePath), target);
}

// True for a path (relative to the game folder) inside the program's own
// folder, as Windows matches names: a package never writes there.
bool isStatePath(std::string_view relative) {
  const std::string state = joinPath({"BepInEx", ".pakwright"});
  if (relative.size() < state.size()) return false;
  for (std::size_t i = 0; i < state.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(relative[i]) != fold(state[i])) return false;
  }
  return relative.size() == state.size() || relative[state.size()] == kPathSeparator;
}

// Lists the merge's steps for the tree below `dir` (at `relative`), folders
// before their contents, names in byte order.
Status planMerge(FileSystem& fs, const std::string& gamePath, const std::string& dir,
                 const std::string& relative, std::vector<JournalItem>& items) {
  std::vector<std::string> names;
  if (Status listed = fs.listDir(dir, names); !listed) return listed;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string childRelative = relative.empty() ? name : joinPath({relative, name});
    if (isStatePath(childRelative)) continue;
    const std::string source = joinPath({dir, name});
    const std::string target = joinPath({gamePath, childRelative});
    Result<EntryType> type = fs.entryType(source);
    if (!type) return fail(std::move(type.error()));
    Result<EntryType> present = fs.entryType(target);
    if (*type == EntryType::Directory) {
      if (!present) {
        items.push_back({.IsFolder = true, .Relative = childRelative});
      } else if (*present != EntryType::Directory) {
        return fail(target + ": w miejscu folderu paczki jest plik");
      }
      if (Status planned = planMerge(fs, gamePath, source, childRelative, items); !planned)
        return planned;
      continue;
    }
    if (present && *present == EntryType::Directory)
      return fail(target + ": w miejscu pliku paczki jest folder");
    items.push_back({.IsFolder = false, .Relative = childRelative, .HadOld = present.has_value()});
  }
  return {};
}

Status mergeSteps(FileSystem& fs, const std::string& gamePath, const Journal& journal) {
  for (const JournalItem& item : journal.Items) {
    const std::string target = joinPath({gamePath, item.Relative});
    if (item.IsFolder) {
      if (Status made = fs.makeDir(target); !made) return made;
      continue;
    }
    if (item.HadOld) {
      const std::string old = joinPath({setAsideDir(gamePath), item.Relative});
      (void)makeDirs(fs, parentDir(old));  // a failure shows in the rename
      if (Status aside = fs.rename(target, old); !aside) return aside;
    }
    if (Status in = fs.rename(stagedPath(gamePath, journal, item), target); !in) return in;
  }
  return {};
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

Status swapPluginFolder(FileSystem& fs, const std::string& gamePath, const std::string& fullName) {
  Journal journal;
  journal.FullName = fullName;
  journal.HadOld = exists(fs, pluginDir(gamePath, fullName));
  return journaled(fs, gamePath, journal, [&] { return movePluginFolder(fs, gamePath, journal); });
}

Status mergeIntoGameFolder(FileSystem& fs, const std::string& gamePath,
                           const std::string& packageRoot, std::vector<std::string>* merged) {
  Journal journal;
  journal.IsLoader = true;
  const std::string staging = stagingDir(gamePath);
  if (packageRoot != staging) journal.PackageRoot = std::string(baseName(packageRoot));
  if (Status planned = planMerge(fs, gamePath, packageRoot, "", journal.Items); !planned)
    return planned;
  Status result =
      journaled(fs, gamePath, journal, [&] { return mergeSteps(fs, gamePath, journal); });
  if (result && merged) {
    for (const JournalItem& item : journal.Items) {
      if (!item.IsFolder) merged->push_back(item.Relative);
    }
  }
  return result;
}

Status removePluginFolder(FileSystem& fs, const std::string& gamePath,
                          const std::string& fullName) {
  const std::string target = pluginDir(gamePath, fullName);
  if (!exists(fs, target)) return {};
  if (Status prepared = prepareStaging(fs, gamePath); !prepared) return prepared;
  // One rename takes the whole folder out of plugins: the game never sees
  // it half removed, and a run that dies here leaves it in the staging
  // area, which the next run clears.
  Status moved = fs.rename(target, setAsideDir(gamePath));
  clearStaging(fs, gamePath);
  return moved;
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
