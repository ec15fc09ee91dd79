/*
 * Works out one package's swap by comparing what is staged with the game folder and the package's
 * record. Planning reads the game folder and writes to the staging area alone. planModPackage and
 * planLoaderPackage fill a PackagePlan and pass configuration files to planConfig, which asks
 * configTarget for the place. recordPlaced later turns the same plan into a record entry; it reads
 * the files at their targets, so it must run after the swap.
 */
#include "install/package_plan.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "install/archive_check.h"
#include "install/install_state.h"
#include "install/placement.h"
#include "util/path.h"

namespace pw {
namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;
constexpr unsigned kFileMode = 0666;

bool exists(FileSystem& fs, const std::string& path) { return fs.entryType(path).has_value(); }

// Copies block by block, so memory use does not grow with the file: with full reads, 150000 bytes
// go over as 65536, 65536 and 18928.
Status copyThrough(FileSystem& fs, const std::string& from, const std::string& to) {
  Result<File> in = fs.openRead(from);
  if (!in) return fail(std::move(in.error()));
  (void)makeDirs(fs, parentDir(to));  // a failure shows when the file is made
  Result<File> out = fs.create(to, kFileMode);
  if (!out) return fail(std::move(out.error()));
  std::vector<char> buffer(kCopyBlock);
  for (;;) {
    Result<std::size_t> n = in->read(buffer.data(), buffer.size());
    if (!n) return fail(std::move(n.error()));
    // Zero bytes read means the end of the file. An empty source therefore still leaves an empty
    // file at `to`.
    if (*n == 0) return {};
    if (Status written = fs.write(*out, buffer.data(), *n); !written) return written;
  }
}

// True when the new version has something at `relative` below `stagedDir`,
// or a file where one of its folders would be.
bool shippedAt(FileSystem& fs, const std::string& stagedDir, const std::string& relative) {
  if (exists(fs, joinPath({stagedDir, relative}))) return true;
  // The nearest entry found on the way up decides. For "a/b/c.txt" that is "a/b", then "a": a
  // folder leaves room for the copy, while a file there would keep the copy's folder from being
  // made.
  for (std::string folder = parentDir(relative); !folder.empty() && folder != ".";
       folder = parentDir(folder)) {
    Result<EntryType> type = fs.entryType(joinPath({stagedDir, folder}));
    if (type) return *type != EntryType::Directory;
    // A path that is its own parent would keep the loop going for ever.
    if (parentDir(folder) == folder) break;
  }
  return false;
}

// Copies the files of the old folder that the package did not place into
// the staged folder, unless the new version ships something there.
Status carryUnlisted(FileSystem& fs, const std::string& oldDir, const std::string& stagedDir,
                     const std::string& folder, const std::set<std::string>& listed,
                     std::set<std::string>& carried) {
  Result<std::vector<RecordedFile>> files = listTreeFiles(fs, oldDir);
  if (!files) return fail(std::move(files.error()));
  for (const RecordedFile& file : *files) {
    // Paths from the listing are relative to the old folder, while the record spells them from the
    // game folder: "sub/x.dll" becomes "BepInEx/plugins/A/sub/x.dll".
    const std::string recordPath = folder + "/" + file.Path;
    const std::string relative = fromRecordPath(file.Path);
    // A listed file is the package's own from last time. Leaving it behind is what makes a file
    // dropped by the new version disappear with the old folder.
    if (listed.contains(recordPath) || shippedAt(fs, stagedDir, relative)) continue;
    Status copied = copyThrough(fs, joinPath({oldDir, relative}), joinPath({stagedDir, relative}));
    if (!copied) return copied;
    // recordPlaced leaves these paths out of the record. If they were listed there, the next
    // update would take them for the package's own and not carry them.
    carried.insert(recordPath);
  }
  return {};
}

// Gives null both without a record and without an entry for `path`. The pointer leads into
// `recorded`, so it holds only as long as that list is not changed.
const RecordedConfig* recordedConfig(const RecordedPackage* recorded, const std::string& path) {
  if (!recorded) return nullptr;
  for (const RecordedConfig& config : recorded->Configs) {
    if (config.Path == path) return &config;
  }
  return nullptr;
}

// Plans one shipped configuration file, staged at `staged` (relative to
// the staging folder), for `relative` in the game folder.
Status planConfig(FileSystem& fs, const std::string& gamePath, const std::string& staged,
                  const std::string& relative, const RecordedPackage* recorded, PackagePlan& plan) {
  Result<std::string> target = configTarget(fs, gamePath, relative, recorded);
  if (!target) return fail(std::move(target.error()));
  // The shipped file is placed in either case, at its own path or beside the file that is there.
  plan.Swap.Files.push_back({staged, *target});
  const std::string recordPath = toRecordPath(relative);
  if (*target == relative) {
    // The staged file is hashed now, before the swap moves it away. On the next run configTarget
    // compares the file in the game folder with this digest to see whether it was edited.
    Result<ArchiveDigest> digest = hashArchive(fs, joinPath({stagingDir(gamePath), staged}));
    if (!digest) return fail(std::move(digest.error()));
    plan.Configs.push_back({recordPath, digest->Sha256});
    return {};
  }
  // NewName is the bare file name: for "BepInEx/config/a.cfg" it is "a.cfg.pakwright-new".
  plan.Kept.push_back({relative, std::string(baseName(*target))});
  // What this program wrote there before still counts as its own.
  if (const RecordedConfig* earlier = recordedConfig(recorded, recordPath))
    plan.Configs.push_back(*earlier);
  return {};
}

}  // namespace

Result<std::string> configTarget(FileSystem& fs, const std::string& gamePath,
                                 const std::string& relative, const RecordedPackage* recorded) {
  const std::string path = joinPath({gamePath, relative});
  Result<EntryType> type = fs.entryType(path);
  if (!type || *type == EntryType::Directory) return relative;  // the swap reports a folder
  // Without an entry there is no digest to compare with, so an existing file counts as the
  // player's even if its content equals the shipped one.
  const RecordedConfig* ours = recordedConfig(recorded, toRecordPath(relative));
  if (ours) {
    Result<ArchiveDigest> now = hashArchive(fs, path);
    if (!now) return fail(std::move(now.error()));
    if (now->Sha256 == ours->Sha256) return relative;
  }
  std::string beside = relative;
  beside.append(kNewSettingsSuffix);
  return beside;
}

Result<PackagePlan> planModPackage(FileSystem& fs, const std::string& gamePath,
                                   std::string_view fullName, const RecordedPackage* recorded) {
  PackagePlan plan;
  const std::string staging = stagingDir(gamePath);
  std::set<std::string> listed;
  // Without a list of the package's files, its old files could not be told from added ones, and
  // carrying would bring outdated files into the new version.
  const bool carry = recorded != nullptr && !recorded->Files.empty();
  if (carry) {
    for (const RecordedFile& file : recorded->Files) listed.insert(file.Path);
  }
  // Asked before the loop below, since carrying can create staged folders. Config is not among
  // these parts, so a package with nothing but configuration files gets the empty plugin folder
  // too.
  const bool shipsAny = std::any_of(kOwnFolderParts.begin(), kOwnFolderParts.end(), [&](auto part) {
    return fs.dirExists(joinPath({staging, partFolderName(part)}));
  });
  if (!shipsAny) {
    if (Status made = makeDirs(fs, joinPath({staging, partFolderName(PackagePart::Plugins)}));
        !made)
      return fail(std::move(made.error()));
  }
  for (PackagePart part : kOwnFolderParts) {
    const std::string staged(partFolderName(part));
    const std::string folder = "BepInEx/" + staged + "/" + std::string(fullName);
    const std::string target = fromRecordPath(folder);
    // Without a record entry the plugin folder is the package's, as it
    // always was; any other folder only when the record says so.
    const bool ours = recorded != nullptr
                          ? std::find(recorded->Folders.begin(), recorded->Folders.end(), folder) !=
                                recorded->Folders.end()
                          : part == PackagePart::Plugins;
    const bool present = exists(fs, joinPath({gamePath, target}));
    const std::string stagedDir = joinPath({staging, staged});
    if (present && ours && carry) {
      Status carried =
          carryUnlisted(fs, joinPath({gamePath, target}), stagedDir, folder, listed, plan.Carried);
      if (!carried) return fail(std::move(carried.error()));
    }
    // Must come after the carrying, which may have made the staged folder. A part that the new
    // version dropped is then replaced by a folder with just the carried files, instead of being
    // removed along with them.
    const bool hasNew = fs.dirExists(stagedDir);
    // Nothing to move in and nothing of the package's to take out: a folder that the record does
    // not name stays as it is.
    if (!hasNew && !(present && ours)) continue;
    // An empty staged name stands for a folder that is removed without a successor. Such a folder
    // stays out of plan.Folders, because recordPlaced lists the files of each folder named there.
    plan.Swap.Folders.push_back({target, hasNew ? staged : std::string()});
    if (hasNew) plan.Folders.push_back(folder);
  }
  const std::string configDir = joinPath({staging, partFolderName(PackagePart::Config)});
  if (!fs.dirExists(configDir)) return plan;
  Result<std::vector<RecordedFile>> configs = listTreeFiles(fs, configDir);
  if (!configs) return fail(std::move(configs.error()));
  for (const RecordedFile& file : *configs) {
    const std::string relative = fromRecordPath(file.Path);
    Status planned =
        planConfig(fs, gamePath, joinPath({partFolderName(PackagePart::Config), relative}),
                   joinPath({"BepInEx", "config", relative}), recorded, plan);
    if (!planned) return fail(std::move(planned.error()));
  }
  return plan;
}

// Plans a merge file by file. No folder is replaced, so Folders and Carried stay empty and there
// is nothing to carry over.
Result<PackagePlan> planLoaderPackage(FileSystem& fs, const std::string& gamePath,
                                      const std::string& root, const RecordedPackage* recorded) {
  PackagePlan plan;
  Result<std::vector<RecordedFile>> files =
      listTreeFiles(fs, joinPath({stagingDir(gamePath), root}));
  if (!files) return fail(std::move(files.error()));
  for (const RecordedFile& file : *files) {
    const std::string relative = fromRecordPath(file.Path);
    if (isStatePath(relative)) continue;
    const std::string staged = joinPath({root, relative});
    // Configuration files do not enter Merged: the record keeps them by digest in Configs, not by
    // size and time in Files.
    if (isConfigPath(relative)) {
      if (Status planned = planConfig(fs, gamePath, staged, relative, recorded, plan); !planned)
        return fail(std::move(planned.error()));
      continue;
    }
    plan.Swap.Files.push_back({staged, relative});
    plan.Merged.push_back(relative);
  }
  return plan;
}

// Folders and Configs are overwritten and Files is emptied before the first call that can fail, so
// after an error `package` is neither the old entry nor a complete new one.
Status recordPlaced(FileSystem& fs, const std::string& gamePath, const PackagePlan& plan,
                    RecordedPackage& package) {
  package.Folders = plan.Folders;
  package.Configs = plan.Configs;
  package.Files.clear();
  for (const std::string& folder : plan.Folders) {
    Result<std::vector<RecordedFile>> files =
        listTreeFiles(fs, joinPath({gamePath, fromRecordPath(folder)}));
    if (!files) return fail(std::move(files.error()));
    for (RecordedFile& file : *files) {
      // The prefix has to be added before the lookup, because Carried holds paths spelled from the
      // game folder.
      file.Path = folder + "/" + file.Path;
      if (!plan.Carried.contains(file.Path)) package.Files.push_back(std::move(file));
    }
  }
  // For a mod package Merged is empty, and the files found in its folders are the whole list.
  Result<std::vector<RecordedFile>> merged = statFiles(fs, gamePath, plan.Merged);
  if (!merged) return fail(std::move(merged.error()));
  package.Files.insert(package.Files.end(), merged->begin(), merged->end());
  return {};
}

}  // namespace pw
