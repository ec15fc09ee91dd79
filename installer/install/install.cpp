#include "install/install.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "install/download.h"
#include "install/install_state.h"
#include "install/package_plan.h"
#include "install/placement.h"
#include "install/swap.h"
#include "platform/interrupt.h"
#include "util/ascii.h"
#include "util/path.h"
#include "util/text.h"
#include "zip/unzip.h"
#include "zip/zip_reader.h"

namespace pw {
namespace {

constexpr std::string_view kInUseHint = " (plik jest otwarty w innym programie - zamknij gre)";

// A mod archive's entries go to stage\new\<part>\... (see placement.h).
std::optional<std::string> placeInModStaging(const ZipEntry&, bool directory,
                                             const std::string& relative) {
  std::optional<PlacedEntry> placed = placeModEntry(relative, directory);
  if (!placed) return std::nullopt;
  return joinPath({partFolderName(placed->Part), fromRecordPath(placed->Path)});
}

// A loader archive unpacks as it stands, metadata files left out.
std::optional<std::string> placeInLoaderStaging(const ZipEntry&, bool directory,
                                                const std::string& relative) {
  if (!directory && packageMetadataFiles().contains(std::string(baseName(relative))))
    return std::nullopt;
  return relative;
}

// The folders of a recorded mod the program may remove: those of the
// package's own layout that the record names (the plugin folder when the
// package is not recorded). Nothing else a record says is ever removed.
std::vector<std::string> ownedFolders(const RecordedPackage* recorded, std::string_view fullName) {
  std::vector<std::string> folders;
  for (PackagePart part : kOwnFolderParts) {
    const std::string folder =
        "BepInEx/" + std::string(partFolderName(part)) + "/" + std::string(fullName);
    const bool owned = recorded != nullptr
                           ? std::find(recorded->Folders.begin(), recorded->Folders.end(),
                                       folder) != recorded->Folders.end()
                           : part == PackagePart::Plugins;
    if (owned) folders.push_back(fromRecordPath(folder));
  }
  return folders;
}

}  // namespace

const std::set<std::string>& packageMetadataFiles() {
  static const std::set<std::string> files = {"icon.png", "manifest.json", "README.md",
                                              "CHANGELOG.md"};
  return files;
}

Status checkPackageName(std::string_view fullName) {
  bool ok = !fullName.empty() && fullName.back() != '.' && fullName.back() != ' ' &&
            !isWindowsDeviceName(fullName);
  for (unsigned char c : fullName) {
    if (c < 0x20 || c == 0x7f ||
        std::string_view("/\\:<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      ok = false;
  }
  // ".", ".." and any other name of dots only end in a dot, so they are out.
  if (ok) return {};
  return fail(Error("nieprawidlowa nazwa paczki: " + quotedText(fullName), ErrorKind::BadPackage));
}

std::string findPackageRoot(FileSystem& fs, const std::string& extractPath) {
  std::vector<std::string> names;
  (void)fs.listDir(extractPath, names);  // whatever was listed before a failure still counts
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string candidate = joinPath({extractPath, name});
    Result<EntryType> type = fs.entryType(candidate);
    if (type && *type == EntryType::Directory && fs.dirExists(joinPath({candidate, "BepInEx"})))
      return candidate;
  }
  return extractPath;
}

Error withInUseHint(Error error) {
  if (error.kind() != ErrorKind::FileInUse) return error;
  return Error(error.text() + std::string(kInUseHint), ErrorKind::FileInUse);
}

Installer::Installer(FileSystem& fs, std::string gamePath, FetchArchive fetch)
    : fs_(fs), gamePath_(std::move(gamePath)), fetch_(std::move(fetch)) {}

Installer::~Installer() {
  // The journal's changes go into the record once, at the end of the run;
  // a failure leaves the journal for the next run to fold.
  if (recordChanged_) (void)foldInstallJournal(fs_, gamePath_, *record_);
  temp_.reset();
}

Result<std::string> Installer::runTempDir() {
  if (temp_) return temp_->path();
  // On the game folder's volume, so that a small system disk does not
  // matter and nothing is copied between volumes. The game folder's lock
  // keeps every other run out; what a run that died left goes first.
  const std::string dir = downloadDir(gamePath_);
  if (Status made = makeStateDir(fs_, gamePath_); !made) return fail(std::move(made.error()));
  if (Status cleared = fs_.removeTree(dir); !cleared) return fail(std::move(cleared.error()));
  if (Status made = fs_.makeDir(dir); !made) return fail(std::move(made.error()));
  temp_.emplace(fs_, dir);
  return temp_->path();
}

const std::string& Installer::tempPath() const {
  static const std::string kNone;
  return temp_ ? temp_->path() : kNone;
}

const InstallRecord& Installer::record() {
  if (record_) return *record_;
  record_ = loadInstallRecord(fs_, gamePath_);
  // An earlier run that died left its changes in the journal.
  if (hasInstallJournal(fs_, gamePath_)) (void)foldInstallJournal(fs_, gamePath_, *record_);
  return *record_;
}

void Installer::journal(std::string_view line) {
  recordChanged_ = true;
  // A line that is not written is still in the record written at the end;
  // should that fail too, the next run merely installs the package again.
  (void)appendInstallJournal(fs_, gamePath_, line);
}

bool Installer::isUnchanged(const Mod& mod, PackageKind kind) {
  return pw::isUnchanged(fs_, gamePath_, mod, record().find(kind, mod.FullName));
}

Status Installer::removeMod(const std::string& fullName) {
  const std::vector<std::string> folders =
      ownedFolders(record().find(PackageKind::Mod, fullName), fullName);
  Status removed = checkPackageName(fullName);
  if (removed) {
    InterruptCleanup staging(stagingAreaDir(gamePath_));
    removed = removePackageFolders(fs_, gamePath_, folders);
    if (!removed) return fail(withInUseHint(std::move(removed.error())));
  }
  // A name no folder can have names nothing to remove: its entry goes, so
  // that it is reported once.
  record_->erase(PackageKind::Mod, fullName);
  journal(encodeJournalErase(PackageKind::Mod, fullName));
  return removed;
}

void Installer::recordInstalled(const Mod& mod, PackageKind kind, const std::string& sha256,
                                const PackagePlan& plan) {
  (void)record();
  RecordedPackage package;
  package.Kind = kind;
  package.FullName = mod.FullName;
  package.Version = mod.Version;
  package.DownloadURL = mod.DownloadURL;
  package.Sha256 = sha256;
  // Files that could not be read leave the entry without any: it then
  // never counts as unchanged, and is still known for a later removal.
  if (!recordPlaced(fs_, gamePath_, plan, package)) package.Files.clear();
  // An entry under the same name in another letter case named the same
  // folder on Windows, which now holds this package: put replaces it.
  journal(encodeJournalPut(package));
  record_->put(std::move(package));
}

Result<Installer::Fetched> Installer::fetchArchive(const Mod& mod, std::string_view fileName,
                                                   const FetchArchive& fetch) {
  if (Status promised = checkPromisedHash(mod); !promised) return fail(promised.error());
  Result<std::string> temp = runTempDir();
  if (!temp) return fail(std::move(temp.error()));
  std::string path = joinPath({*temp, fileName});
  (void)fs_.remove(archiveDigestPath(path));  // left by an earlier package's fetch
  if (Status fetched = (fetch ? fetch : fetch_)(mod.DownloadURL, path); !fetched) {
    (void)fs_.remove(path);
    (void)fs_.remove(archiveDigestPath(path));
    return fail(Error::wrap("pobieranie: ", std::move(fetched.error())));
  }
  Result<ArchiveDigest> digest = archiveDigest(fs_, path);
  Status checked = digest ? checkDownloaded(mod, digest->Bytes, digest->Sha256)
                          : Status(fail(Error::wrap("pobieranie: ", std::move(digest.error()))));
  if (!checked) {
    (void)fs_.remove(path);
    return fail(std::move(checked.error()));
  }
  return Fetched{std::move(path), std::move(*digest)};
}

Status Installer::unpack(const std::string& archivePath, const EntryPlacement& place) {
  Status result = prepareStaging(fs_, gamePath_);
  if (!result) {
    (void)fs_.remove(archivePath);
    return fail(withInUseHint(std::move(result.error())));
  }
  const std::string staging = stagingDir(gamePath_);
  bool anyInside = false;
  result = unzip(fs_, archivePath, staging,
                 [&](const ZipEntry& entry, bool directory, const std::string& relative) {
                   anyInside = true;
                   return place(entry, directory, relative);
                 });
  // Once unpacked, the archive is of no more use; the temporary folder holds
  // only downloads still to be installed.
  (void)fs_.remove(archivePath);
  if (!result) {
    result = fail(Error::wrap("rozpakowywanie: ", std::move(result.error())));
  } else if (!anyInside) {
    // Nothing of the archive landed inside its folder (no entries, or all
    // passed over): there is nothing to install, as listing it says.
    std::vector<std::string> none;
    result = fs_.listDir(staging, none);
    if (result) result = fail("open " + staging + ": brak plikow");
  } else {
    result = makeDirs(fs_, staging);  // only metadata files: an empty package
  }
  if (!result) clearStaging(fs_, gamePath_);
  return result;
}

// Swaps the planned package in and records it; the staging area goes
// either way.
Status Installer::swapIn(const Mod& mod, PackageKind kind, const std::string& sha256,
                         Result<PackagePlan> plan) {
  Status swapped = plan ? swapPackage(fs_, gamePath_, plan->Swap) : Status(fail(plan.error()));
  clearStaging(fs_, gamePath_);
  if (!swapped) return fail(withInUseHint(std::move(swapped.error())));
  recordInstalled(mod, kind, sha256, *plan);
  kept_ = std::move(plan->Kept);
  return {};
}

Status Installer::installBepInEx(const Mod& mod, const FetchArchive& fetch) {
  kept_.clear();
  Result<Fetched> archive = fetchArchive(mod, "bepinex.zip", fetch);
  if (!archive) return fail(std::move(archive.error()));
  InterruptCleanup staging(stagingAreaDir(gamePath_));
  if (Status unpacked = unpack(archive->Path, placeInLoaderStaging); !unpacked) return unpacked;
  const std::string staged = stagingDir(gamePath_);
  const std::string root = findPackageRoot(fs_, staged);
  return swapIn(mod, PackageKind::Loader, archive->Digest.Sha256,
                planLoaderPackage(fs_, gamePath_,
                                  root == staged ? std::string() : std::string(baseName(root)),
                                  record().find(PackageKind::Loader, mod.FullName)));
}

Status Installer::installMod(const Mod& mod, const FetchArchive& fetch) {
  kept_.clear();
  if (Status named = checkPackageName(mod.FullName); !named) return named;
  Result<Fetched> archive = fetchArchive(mod, "mod.zip", fetch);
  if (!archive) return fail(std::move(archive.error()));
  InterruptCleanup staging(stagingAreaDir(gamePath_));
  if (Status unpacked = unpack(archive->Path, placeInModStaging); !unpacked) return unpacked;
  return swapIn(
      mod, PackageKind::Mod, archive->Digest.Sha256,
      planModPackage(fs_, gamePath_, mod.FullName, record().find(PackageKind::Mod, mod.FullName)));
}

Status download(const std::string& url, const std::string& destPath) {
  return downloadFile(url, destPath);
}

Status installBepInEx(const std::string& gamePath, Mod mod) {
  Installer installer(nativeFileSystem(), gamePath, download);
  return installer.installBepInEx(mod);
}

Status installMod(const std::string& gamePath, Mod mod) {
  Installer installer(nativeFileSystem(), gamePath, download);
  return installer.installMod(mod);
}

}  // namespace pw
