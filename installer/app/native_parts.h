// The run's parts as the program has them: the real console, the mod
// server over HTTPS, the game folder on this computer and the installer
// working in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/run.h"
#include "install/install.h"
#include "platform/console.h"
#include "platform/lock.h"

namespace pw {

/// The text a stage fails with when memory runs out.
inline constexpr const char* kOutOfMemory = "za malo pamieci";

/// Standard input and output. One scanner serves every try at the prompt:
/// answers that arrive together (pasted, or piped) are taken one after
/// another.
class NativeConsole : public PlayerConsole {
 public:
  NativeConsole();

  std::optional<std::string> readLine() override;
  bool waitForEnter() override;
  bool showProgress() override;

 private:
  LineScanner input_;
};

/// The mod server at `host`, its archives downloaded with retries.
class NativeModServer : public ModServer {
 public:
  NativeModServer(std::string host, std::size_t downloadsAtOnce);

  Result<ModList> fetchModList() override;
  Status download(const DownloadJob& job, const std::string& destPath,
                  const DownloadProgress& progress) override;
  std::size_t downloadsAtOnce() override;
  std::string host() override;

 private:
  std::string host_;
  std::size_t downloadsAtOnce_;
};

/// The game folder on this computer; holds its lock once taken, for as
/// long as this object lives.
class NativeGameFolders : public GameFolders {
 public:
  FoundGame findGame() override;
  bool dirExists(const std::string& path) override;
  bool fileExists(const std::string& path) override;
  bool lockGameFolder(const std::string& gamePath) override;
  bool gameRunning(const std::string& gamePath) override;
  Status recoverEarlierRuns(const std::string& gamePath) override;
  ProtonSetup preferLoaderInProton(const std::string& gamePath) override;

 private:
  std::optional<FileLock> lock_;
};

/// Installs into the game folder through the platform's file system; the
/// installations share one download folder, removed when this object goes.
class NativeInstaller : public PackageInstaller {
 public:
  Status installBepInEx(const std::string& gamePath, const Mod& mod,
                        const FetchArchive& fetch) override;
  Status installMod(const std::string& gamePath, const Mod& mod,
                    const FetchArchive& fetch) override;
  bool isUnchanged(const std::string& gamePath, const Mod& mod, bool loader) override;
  std::vector<std::string> recordedMods(const std::string& gamePath) override;
  Status removeMod(const std::string& gamePath, const std::string& fullName) override;
  std::vector<KeptSettings> keptSettings() override;
  Result<std::string> downloadFolder(const std::string& gamePath) override;
  Result<std::uint64_t> freeSpace(const std::string& path) override;
  void checkInterrupt() override;

 private:
  Installer& installerFor(const std::string& gamePath);

  std::optional<Installer> installer_;
};

}  // namespace pw
