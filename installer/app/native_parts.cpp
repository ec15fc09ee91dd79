#include "app/native_parts.h"

#include <new>
#include <utility>

#include "catalogue/catalogue.h"
#include "install/download.h"
#include "install/session.h"
#include "platform/fs.h"
#include "platform/game_process.h"
#include "platform/interrupt.h"
#include "steam/proton.h"
#include "steam/steam.h"

namespace pw {

namespace {

// Memory may run out in any stage (a huge catalogue, say). The stage then
// fails with a text like any other failure, and what it held is released
// on the way out, so the run can go on or end with its line and pause. It
// is of the kind that tells the catalogue's reader to ask the admin.
template <class Stage>
auto orOutOfMemory(const Stage& stage) -> decltype(stage()) {
  try {
    return stage();
  } catch (const std::bad_alloc&) {
    return fail(Error(kOutOfMemory, ErrorKind::TooLarge));
  }
}

}  // namespace

NativeConsole::NativeConsole() : input_(readStdin) {}

std::optional<std::string> NativeConsole::readLine() { return input_.next(); }

bool NativeConsole::waitForEnter() { return pw::waitForEnter(); }

bool NativeConsole::showProgress() { return stdoutIsTerminal(); }

NativeModServer::NativeModServer(std::string host, std::size_t downloadsAtOnce)
    : host_(std::move(host)), downloadsAtOnce_(downloadsAtOnce) {}

Result<ModList> NativeModServer::fetchModList() {
  return orOutOfMemory([this] { return pw::fetchModList(host_); });
}

Status NativeModServer::download(const DownloadJob& job, const std::string& destPath,
                                 const DownloadProgress& progress) {
  return downloadWithRetries(job, destPath, progress);
}

std::size_t NativeModServer::downloadsAtOnce() { return downloadsAtOnce_; }

std::string NativeModServer::host() { return host_; }

FoundGame NativeGameFolders::findGame() { return pw::findGame(); }

bool NativeGameFolders::dirExists(const std::string& path) { return pw::dirExists(path); }

bool NativeGameFolders::fileExists(const std::string& path) {
  Result<EntryType> type = entryType(path);
  return type && *type == EntryType::File;
}

bool NativeGameFolders::lockGameFolder(const std::string& gamePath) {
  auto lock = pw::lockGameFolder(nativeFileSystem(), gamePath);
  // A folder where no lock can be made is one where nothing can be
  // installed either; the packages then fail with the reason.
  if (!lock) return true;
  if (!*lock) return false;
  lock_ = std::move(**lock);
  return true;
}

bool NativeGameFolders::gameRunning(const std::string& gamePath) {
  return gameRunningFrom(gamePath);
}

Status NativeGameFolders::recoverEarlierRuns(const std::string& gamePath) {
  return pw::recoverEarlierRuns(nativeFileSystem(), gamePath);
}

ProtonSetup NativeGameFolders::preferLoaderInProton(const std::string& gamePath) {
  return pw::preferLoaderInProton(gamePath);
}

Installer& NativeInstaller::installerFor(const std::string& gamePath) {
  if (!installer_) installer_.emplace(nativeFileSystem(), gamePath, pw::download);
  return *installer_;
}

Status NativeInstaller::installBepInEx(const std::string& gamePath, const Mod& mod,
                                       const FetchArchive& fetch) {
  return orOutOfMemory([&] { return installerFor(gamePath).installBepInEx(mod, fetch); });
}

Status NativeInstaller::installMod(const std::string& gamePath, const Mod& mod,
                                   const FetchArchive& fetch) {
  return orOutOfMemory([&] { return installerFor(gamePath).installMod(mod, fetch); });
}

bool NativeInstaller::isUnchanged(const std::string& gamePath, const Mod& mod, bool loader) {
  return orOutOfMemory([&]() -> Result<bool> {
           return installerFor(gamePath).isUnchanged(
               mod, loader ? PackageKind::Loader : PackageKind::Mod);
         })
      .value_or(false);
}

std::vector<std::string> NativeInstaller::recordedMods(const std::string& gamePath) {
  std::vector<std::string> names;
  for (const RecordedPackage& package : installerFor(gamePath).record().Packages) {
    if (package.Kind == PackageKind::Mod) names.push_back(package.FullName);
  }
  return names;
}

Status NativeInstaller::removeMod(const std::string& gamePath, const std::string& fullName) {
  return orOutOfMemory([&] { return installerFor(gamePath).removeMod(fullName); });
}

std::vector<KeptSettings> NativeInstaller::keptSettings() {
  return installer_ ? installer_->keptSettings() : std::vector<KeptSettings>{};
}

Result<std::string> NativeInstaller::downloadFolder(const std::string& gamePath) {
  return installerFor(gamePath).runTempDir();
}

Result<std::uint64_t> NativeInstaller::freeSpace(const std::string& path) {
  return pw::freeSpace(path);
}

void NativeInstaller::checkInterrupt() {
  if (interruptRequested()) finishInterrupted();
}

}  // namespace pw
