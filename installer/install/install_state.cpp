/*
 * Keeps the record of what is installed in a game folder in two files, the whole record and a
 * journal of later changes, and judges whether a package still stands as recorded. Loading reads
 * the record and applies the journal over it; folding writes the merged state back as the record
 * and only then removes the journal. Listed paths leave here in the record's "/" spelling, and
 * isUnchanged turns them back before it asks the file system. Nothing is kept in memory between
 * calls, so two loads differ if the disk has changed.
 */
#include "install/install_state.h"

#include <algorithm>
#include <utility>

#include "install/swap.h"
#include "util/ascii.h"
#include "util/path.h"

namespace pw {
namespace {

constexpr unsigned kRecordMode = 0644;

std::string recordPath(const std::string& gamePath) {
  return joinPath({stateDir(gamePath), kInstallRecordName});
}

std::string journalPath(const std::string& gamePath) {
  return joinPath({stateDir(gamePath), kInstallJournalName});
}
// One listing per folder gives every entry's type, size and time, so no
// file is asked for its attributes apart.
Status walk(FileSystem& fs, const std::string& dir, const std::string& relative,
            std::vector<RecordedFile>& files) {
  std::vector<DirEntry> entries;
  if (Status listed = fs.listDirEntries(dir, entries); !listed) return listed;
  // Sorted within each folder, so that the result does not depend on the order in which the file
  // system lists its entries.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  for (DirEntry& entry : entries) {
    // Joined with "/" by hand and not by joinPath, as the path goes into the record as it is:
    // "data" and "x.json" give "data/x.json". At the top `relative` is empty and the bare name
    // stands, without a leading slash.
    std::string childRelative = relative.empty() ? entry.Name : relative + "/" + entry.Name;
    if (entry.Type == EntryType::Directory) {
      if (Status walked = walk(fs, joinPath({dir, entry.Name}), childRelative, files); !walked)
        return walked;
      continue;
    }
    files.push_back({std::move(childRelative), entry.Stat.Size, entry.Stat.ModifiedTime});
  }
  return {};
}

// An error of any kind counts as gone, so doubt leads to a new install. A folder at the file's
// path counts as gone too.
bool stillThere(FileSystem& fs, const std::string& gamePath, const RecordedFile& file) {
  Result<EntryType> type = fs.entryType(joinPath({gamePath, fromRecordPath(file.Path)}));
  return type && *type != EntryType::Directory;
}

}  // namespace

// The record keeps "/" on every platform, so that a game folder moved
// between systems (or read by a tool) means the same.
std::string toRecordPath(std::string relative) {
  std::replace(relative.begin(), relative.end(), kPathSeparator, '/');
  return relative;
}

std::string fromRecordPath(std::string relative) {
  std::replace(relative.begin(), relative.end(), '/', kPathSeparator);
  return relative;
}

InstallRecord loadInstallRecord(FileSystem& fs, const std::string& gamePath) {
  Result<std::string> text = readFile(fs, recordPath(gamePath));
  InstallRecord record = text ? decodeInstallRecord(*text) : InstallRecord();
  if (Result<std::string> journal = readFile(fs, journalPath(gamePath)); journal)
    applyJournal(record, *journal);
  return record;
}

bool hasInstallJournal(FileSystem& fs, const std::string& gamePath) {
  return fs.entryType(journalPath(gamePath)).has_value();
}

Status appendInstallJournal(FileSystem& fs, const std::string& gamePath, std::string_view line) {
  Result<File> file = fs.openAppend(journalPath(gamePath), kRecordMode);
  if (!file) return fail(std::move(file.error()));
  Status written = fs.write(*file, line.data(), line.size());
  // Flushed only after a whole write; the file is closed either way, and the first failure is the
  // one returned.
  if (written) written = fs.flush(*file);
  file->close();
  return written;
}

Status foldLeftJournal(FileSystem& fs, const std::string& gamePath) {
  // Without a journal the record is neither read nor written again.
  if (!hasInstallJournal(fs, gamePath)) return {};
  return foldInstallJournal(fs, gamePath, loadInstallRecord(fs, gamePath));
}

Status foldInstallJournal(FileSystem& fs, const std::string& gamePath,
                          const InstallRecord& record) {
  // A failed save returns before the removal, so the journal still holds its changes for a later
  // fold.
  if (Status saved = saveInstallRecord(fs, gamePath, record); !saved) return saved;
  if (!hasInstallJournal(fs, gamePath)) return {};
  return fs.remove(journalPath(gamePath));
}

Status saveInstallRecord(FileSystem& fs, const std::string& gamePath, const InstallRecord& record) {
  const std::string path = recordPath(gamePath);
  const std::string fresh = joinPath({stateDir(gamePath), kInstallRecordNewName});
  if (Status made = makeDirs(fs, stateDir(gamePath)); !made) return made;
  return writeFileReplacing(fs, path, fresh, encodeInstallRecord(record), kRecordMode);
}

Result<std::vector<RecordedFile>> listTreeFiles(FileSystem& fs, const std::string& root) {
  std::vector<RecordedFile> files;
  if (Status walked = walk(fs, root, "", files); !walked) return fail(std::move(walked.error()));
  return files;
}

Result<std::vector<RecordedFile>> statFiles(FileSystem& fs, const std::string& root,
                                            const std::vector<std::string>& relatives) {
  std::vector<RecordedFile> files;
  for (const std::string& relative : relatives) {
    Result<FileStat> stat = fs.fileStat(joinPath({root, relative}));
    // One file without a readable size and time fails the whole call; no partial list is returned.
    if (!stat) return fail(std::move(stat.error()));
    files.push_back({toRecordPath(relative), stat->Size, stat->ModifiedTime});
  }
  return files;
}

bool isUnchanged(FileSystem& fs, const std::string& gamePath, const Mod& mod,
                 const RecordedPackage* recorded) {
  if (!recorded || recorded->OldLayout || recorded->FullName != mod.FullName ||
      recorded->Version != mod.Version || recorded->DownloadURL != mod.DownloadURL)
    return false;
  // An empty digest in the catalogue leaves nothing to compare. Case is ignored, so "AB12" matches
  // "ab12".
  if (!mod.Sha256.empty() && !equalsAsciiFold(mod.Sha256, recorded->Sha256)) return false;
  // std::all_of is true for an empty list, so a package without files has to be settled before the
  // check of files below.
  if (recorded->Files.empty()) {
    // A mod of metadata files only placed an empty folder, which counts as
    // long as it is there; a loader entry without files is one whose files
    // could not be read.
    return recorded->Kind == PackageKind::Mod && !recorded->Folders.empty() &&
           std::all_of(recorded->Folders.begin(), recorded->Folders.end(),
                       [&](const std::string& folder) {
                         return fs.dirExists(joinPath({gamePath, fromRecordPath(folder)}));
                       });
  }
  return std::all_of(recorded->Files.begin(), recorded->Files.end(),
                     [&](const RecordedFile& file) { return stillThere(fs, gamePath, file); });
}

}  // namespace pw
