// The install record on disk, and the judgement it serves: whether a
// package the catalogue lists is already in place exactly as it was
// installed. The file is <stateDir>\installed.json (see swap.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/mod.h"
#include "install/install_record.h"
#include "platform/fs.h"
#include "util/error.h"

namespace pw {

/// The record of the game folder with its journal's changes applied; the
/// empty record (and the journal's changes) when its file is missing,
/// unreadable or not a record of this format.
InstallRecord loadInstallRecord(FileSystem& fs, const std::string& gamePath);

/// True when the game folder's record has a journal (<stateDir>\installed.journal).
bool hasInstallJournal(FileSystem& fs, const std::string& gamePath);

/// Writes the record whole: into a new file beside it, which then replaces
/// the old one in one rename, so that a run that dies leaves either record.
[[nodiscard]] Status saveInstallRecord(FileSystem& fs, const std::string& gamePath,
                                       const InstallRecord& record);

/// A path relative to the game folder in the record's spelling ("/"
/// between elements) and back in the platform's.
std::string toRecordPath(std::string relative);
std::string fromRecordPath(std::string relative);

/// Appends one journal line (see encodeJournalPut) and returns once it is
/// on the disk. A line a failure cuts short is passed over when read.
[[nodiscard]] Status appendInstallJournal(FileSystem& fs, const std::string& gamePath,
                                          std::string_view line);

/// Folds a journal that a run which died left into the record (see
/// foldInstallJournal); nothing to do without one.
[[nodiscard]] Status foldLeftJournal(FileSystem& fs, const std::string& gamePath);

/// Writes the record whole (saveInstallRecord), then removes the journal
/// whose changes it holds. A run that dies between the two leaves a journal
/// whose changes the record already holds: applying them again changes
/// nothing.
[[nodiscard]] Status foldInstallJournal(FileSystem& fs, const std::string& gamePath,
                                        const InstallRecord& record);

/// Every file below `root` (links and other entries count as files), with
/// paths relative to `root` joined by "/", in byte order.
[[nodiscard]] Result<std::vector<RecordedFile>> listTreeFiles(FileSystem& fs,
                                                              const std::string& root);

/// The files at `relatives` (paths below `root` in the platform's spelling)
/// with their sizes and times, paths joined by "/".
[[nodiscard]] Result<std::vector<RecordedFile>> statFiles(
    FileSystem& fs, const std::string& root, const std::vector<std::string>& relatives);

/// True when `recorded` describes `mod` as the catalogue gives it now (the
/// same FullName, Version and DownloadURL, and the same SHA-256 when the
/// catalogue gives one), was installed in the current layout, and every
/// file it placed is still there. A file changed in place (a patcher
/// rewriting a DLL, a mod saving into it), files it did not place and its
/// configuration files do not count. A mod that placed no file (metadata
/// files only) is unchanged while its recorded folders are there; a null
/// `recorded`, or a loader's that lists no file, is never unchanged.
bool isUnchanged(FileSystem& fs, const std::string& gamePath, const Mod& mod,
                 const RecordedPackage* recorded);

}  // namespace pw
