#include "app/run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/advice.h"
#include "install/archive_check.h"
#include "install/download_queue.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "util/ascii.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/version_order.h"

namespace pw {

namespace {

constexpr std::int64_t kStages = 4;
constexpr int kPromptTries = 3;

void note(const RunDeps& deps, std::string_view text) {
  if (deps.Log) deps.Log->write(text);
}

// Every error and warning the player sees goes into the log as well.
void reportError(const RunDeps& deps, const std::string& text) {
  printError(text);
  note(deps, "BLAD: " + text);
}

void reportWarning(const RunDeps& deps, const std::string& text) {
  printWarning(text);
  note(deps, "UWAGA: " + text);
}

// The folder holding the file `path` names, spelled as typed: the text
// before its last separator, which stays where it is the root ("C:\", "/").
std::string folderOfFile(std::string_view path) {
  std::size_t separator = path.find_last_of("\\/");
  if (separator == std::string_view::npos) return ".";
  std::string_view folder = path.substr(0, separator);
  if (folder.empty() || folder.back() == ':') folder = path.substr(0, separator + 1);
  return std::string(folder);
}

// The game folder a typed path names: the path itself when it is a
// folder, the folder around it when it names a file (a dragged REPO.exe);
// empty when it names neither.
std::string typedGameFolder(const RunDeps& deps, const std::string& typed) {
  if (typed.empty()) return {};
  if (deps.Game.dirExists(typed)) return typed;
  if (!deps.Game.fileExists(typed)) return {};
  std::string folder = folderOfFile(typed);
  return deps.Game.dirExists(folder) ? folder : std::string();
}

// The game folder: found, or typed by the player in up to three tries.
// Empty when no try named a folder or the input ended; the player has
// then been told.
std::string chooseGameFolder(const RunDeps& deps) {
  FoundGame found = deps.Game.findGame();
  if (!found.Path.empty()) {
    note(deps, "Folder gry: " + found.Path + " (" + found.How + ")");
    return found.Path;
  }
  reportWarning(deps, "Nie znaleziono automatycznie folderu gry.");
  note(deps, "Szukano: " + found.How);
  printBlankLine();
  for (int attempt = 0; attempt < kPromptTries; ++attempt) {
    writeText(
        "\033[96m  Podaj sciezke do folderu gry\033[0m"
        "\033[90m (np. D:\\Steam\\steamapps\\common\\R.E.P.O.)\033[0m\n  > ");
    std::optional<std::string> line = deps.Console.readLine();
    note(deps, line ? "Wpisano: \"" + *line + "\"" : std::string("Wejscie sie skonczylo."));
    std::string folder = line ? typedGameFolder(deps, trimTypedPath(*line)) : std::string();
    if (!folder.empty()) {
      note(deps, "Folder gry: " + folder + " (wpisany)");
      return folder;
    }
    reportError(deps, "Podana sciezka nie istnieje!");
    if (!line) break;  // the input has ended: nobody is left to ask
  }
  return {};
}

// Takes the game folder for the run, waits while the game runs from it, and
// puts back what an earlier run left half done. False when the run must end
// (with 1); the player has then been told.
bool prepareGameFolder(const RunDeps& deps, const std::string& gamePath) {
  if (!deps.Game.lockGameFolder(gamePath)) {
    reportError(deps, "Instalator juz dziala dla tego folderu gry - poczekaj, az skonczy.");
    return false;
  }
  // The game holds its files open; ask until it is closed, or go on when
  // no one can answer.
  while (deps.Game.gameRunning(gamePath)) {
    reportWarning(deps, "Gra jest uruchomiona - zamknij ja i nacisnij Enter.");
    if (!deps.Console.waitForEnter()) break;
  }
  if (Status recovered = deps.Game.recoverEarlierRuns(gamePath); !recovered) {
    reportError(deps, "Nie mozna przywrocic przerwanej instalacji: " + recovered.error().text());
    return false;
  }
  return true;
}

// What every package's installation needs.
struct Installing {
  const RunDeps& Deps;
  const std::string& GamePath;
  DownloadQueue& Downloads;
};

// The digest the download left beside the archive, for the log; the
// install reads it again for its check.
std::optional<ArchiveDigest> downloadedDigest(const std::string& archivePath) {
  Result<std::string> text = readFile(archiveDigestPath(archivePath));
  return text ? decodeArchiveDigest(*text) : std::nullopt;
}

// The install's fetch step: waits for the package's download, showing its
// progress on the open line when asked to, and clears it before the line
// goes on. With a log, `digest` gets what the download measured.
FetchArchive fetchFrom(const Installing& installing, std::size_t index,
                       std::optional<ArchiveDigest>& digest) {
  return [&installing, index, &digest](const std::string&, const std::string& destPath) {
    LineProgress field;
    DownloadQueue::WaitReport report;
    if (installing.Deps.Console.showProgress()) {
      report = [&field](const DownloadState& state) {
        field.show(progressText(state.Received, state.Total));
      };
    }
    Status taken = installing.Downloads.take(index, destPath, report);
    field.clear();
    if (taken && installing.Deps.Log) digest = downloadedDigest(destPath);
    return taken;
  };
}

// Writes the package's line to the log; without an outcome the package was
// already in place. `start` is when its turn came.
void logPackage(const RunDeps& deps, const Mod& mod, const Status* outcome,
                std::optional<ArchiveDigest> digest = std::nullopt,
                std::chrono::steady_clock::time_point start = {}) {
  if (!deps.Log) return;
  PackageLogEntry entry(mod);
  entry.Unchanged = outcome == nullptr;
  entry.Digest = std::move(digest);
  entry.Took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (outcome != nullptr && !*outcome) entry.Error = outcome->error().text();
  deps.Log->write(packageLogLine(entry));
}

// What the run does with one package: download and install it (its
// download's index), fail it at once (refused before anything is fetched),
// or leave it as it is (neither).
struct Planned {
  std::optional<std::size_t> Download;
  std::optional<Error> Refused;
};

// A package name as Windows matches folder names, so that names that differ
// only in letter case are one package.
using NameKey = std::string;
NameKey nameKey(std::string_view fullName) { return asciiLowered(fullName); }

// Why a package is failed before anything is fetched: listed before (under
// a name that differs at most in letter case), or a mod's name that cannot
// name its folder.
std::optional<Error> refusal(const Mod& mod, bool loader, std::unordered_set<NameKey>& listed) {
  if (!listed.insert(nameKey(mod.FullName)).second) {
    return Error("paczka jest na liscie dwa razy: " + mod.FullName, ErrorKind::BadPackage);
  }
  if (loader) return std::nullopt;
  if (Status named = checkPackageName(mod.FullName); !named) return named.error();
  return std::nullopt;
}

// Installs a package (a loader when `loader`) on its own console line;
// returns the kind of its error when it failed. A package already in place
// keeps its line without a download.
std::optional<ErrorKind> installOne(const Installing& installing, bool loader,
                                    const Planned& planned, const Mod& mod,
                                    const std::string& label) {
  printModProgress(mod.FullName, mod.Version, label);
  if (planned.Refused) {
    const Status refused = std::unexpected(*planned.Refused);
    logPackage(installing.Deps, mod, &refused);
    printModFail(refused.error().text());
    return refused.error().kind();
  }
  if (!planned.Download) {
    printModUnchanged();
    logPackage(installing.Deps, mod, nullptr);
    return std::nullopt;
  }
  const std::size_t index = *planned.Download;
  const auto start = std::chrono::steady_clock::now();
  std::optional<ArchiveDigest> digest;
  PackageInstaller& installer = installing.Deps.Installer;
  FetchArchive fetch = fetchFrom(installing, index, digest);
  Status status = loader ? installer.installBepInEx(installing.GamePath, mod, fetch)
                         : installer.installMod(installing.GamePath, mod, fetch);
  installing.Downloads.release(index);
  logPackage(installing.Deps, mod, &status, std::move(digest), start);
  installer.checkInterrupt();
  if (status) {
    printModOK();
    for (const KeptSettings& kept : installer.keptSettings()) {
      const std::string text =
          "Zachowano twoje ustawienia: " + kept.Path + " (nowe: " + kept.NewName + ")";
      writeText("\033[90m  " + text + "\033[0m\n");
      note(installing.Deps, text);
    }
    return std::nullopt;
  }
  printModFail(status.error().text());
  return status.error().kind();
}

// Removes every recorded mod package whose name is not `listed`. Names
// match as Windows matches folder names, so that a package whose name only
// changed its letter case is never taken for a dropped one.
void removeDropped(const RunDeps& deps, const std::string& gamePath,
                   const std::unordered_set<NameKey>& listed) {
  for (const std::string& name : deps.Installer.recordedMods(gamePath)) {
    if (listed.contains(nameKey(name))) continue;
    Status removed = deps.Installer.removeMod(gamePath, name);
    deps.Installer.checkInterrupt();
    if (removed) {
      printModRemoved(name);
      note(deps, "Paczka " + name + ": usunieta (nie ma jej juz na serwerze)");
    } else {
      reportWarning(deps, "Nie mozna usunac paczki, ktorej nie ma juz na serwerze: " +
                              removed.error().text());
    }
  }
}

// A newer installer is news for the player, nothing more: this run goes on
// with the program it is.
void tellOfNewerInstaller(const RunDeps& deps, const InstallerRelease& offered) {
  if (offered.DownloadURL.empty() || !isNewerVersion(offered.Version, deps.ProgramVersion)) return;
  reportWarning(deps, "Jest nowsza wersja instalatora (" + offered.Version +
                          ") - pobierz ja: " + offered.DownloadURL);
}

// Stage 1: the catalogue; nullopt when it cannot be fetched (the player
// has then been told).
std::optional<ModList> fetchCatalogue(const RunDeps& deps) {
  printStep(1, kStages, "Pobieram liste modow...");
  Result<ModList> catalogue = deps.Server.fetchModList();
  if (!catalogue) {
    reportError(deps, "Nie mozna pobrac listy modow: " + catalogue.error().text());
    printError(std::string(catalogueFailedAdvice(catalogue.error().kind())));
    return std::nullopt;
  }
  // Only a final 200 gives a catalogue.
  note(deps, "Lista modow: HTTP 200, updatedAt \"" + catalogue->UpdatedAt +
                 "\", paczek: " + std::to_string(catalogue->Mods.size()));
  return std::move(*catalogue);
}

// The packages in install order, loaders first, and what the run does
// with each: a download's place in the queue, a refusal, or neither for a
// package already in place.
struct InstallPlan {
  std::vector<const Mod*> Loaders;
  std::vector<const Mod*> Plugins;
  std::vector<Planned> Packages;  // in install order
  std::vector<DownloadJob> Jobs;
  std::vector<std::optional<std::uint64_t>> Sizes;  // each job's expected size, where known
  std::unordered_set<NameKey> Listed;               // every package's name
};

InstallPlan planInstalls(const RunDeps& deps, const std::string& gamePath,
                         const std::vector<Mod>& mods) {
  InstallPlan plan;
  for (const Mod& mod : mods) (isLoaderPackage(mod) ? plan.Loaders : plan.Plugins).push_back(&mod);
  plan.Packages.reserve(mods.size());
  auto add = [&](const Mod& mod, bool loader) {
    Planned& planned = plan.Packages.emplace_back();
    planned.Refused = refusal(mod, loader, plan.Listed);
    if (planned.Refused || deps.Installer.isUnchanged(gamePath, mod, loader)) return;
    planned.Download = plan.Jobs.size();
    // A SHA-256 from the catalogue vouches for an archive that a redirect
    // sends over plain http.
    plan.Jobs.push_back(
        {mod.DownloadURL, mod.Sha256.empty() ? RedirectToHttp::Refuse : RedirectToHttp::Allow});
    plan.Sizes.push_back(mod.Size);
  };
  for (const Mod* mod : plan.Loaders) add(*mod, true);
  for (const Mod* mod : plan.Plugins) add(*mod, false);
  return plan;
}

// Stage 3: every package, then the dropped ones' removal and the Proton
// set-up. Returns the kind of every failure.
std::vector<ErrorKind> installAll(const RunDeps& deps, const std::string& gamePath,
                                  const std::vector<Mod>& mods) {
  printStep(3, kStages, "Instaluje mody...");
  printBlankLine();
  // Every changed package's archive downloads ahead in install order, while
  // the packages before it install, as the download folder's free space
  // allows; the queue's end removes whatever it still holds. A package
  // already in place or refused gets no download; with nothing to download
  // the run makes no download folder at all.
  InstallPlan plan = planInstalls(deps, gamePath, mods);
  Result<std::string> folder =
      plan.Jobs.empty() ? std::string() : deps.Installer.downloadFolder(gamePath);
  DownloadSpace space;
  if (folder) {
    space.FreeBytes = [&deps, path = *folder] { return deps.Installer.freeSpace(path); };
    space.Sizes = std::move(plan.Sizes);
  }
  ModServer& server = deps.Server;
  auto download = [&server](const DownloadJob& job, const std::string& destPath,
                            const DownloadProgress& progress) {
    return server.download(job, destPath, progress);
  };
  DownloadQueue downloads(std::move(plan.Jobs), server.downloadsAtOnce(), download,
                          std::move(folder), std::move(space));
  const Installing installing{deps, gamePath, downloads};

  std::vector<ErrorKind> failures;
  auto count = [&failures](std::optional<ErrorKind> failure) {
    if (failure) failures.push_back(*failure);
  };
  if (plan.Loaders.empty()) {
    reportWarning(deps, "  BepInEx nie jest na liscie - upewnij sie ze admin go dodal!");
  }
  std::size_t index = 0;
  for (const Mod* mod : plan.Loaders) {
    count(installOne(installing, true, plan.Packages[index++], *mod, "BepInEx"));
  }
  const auto pluginCount = static_cast<std::int64_t>(plan.Plugins.size());
  for (std::int64_t k = 0; k < pluginCount; ++k) {
    std::string label = std::to_string(k + 1) + "/" + std::to_string(pluginCount);
    count(installOne(installing, false, plan.Packages[index++], *plan.Plugins[k], label));
  }
  removeDropped(deps, gamePath, plan.Listed);
  if (deps.Game.preferLoaderInProton(gamePath) == ProtonSetup::LaunchOptionNeeded) {
    writeText("\033[90m  Proton: wpisz w opcjach uruchamiania gry w Steam: " +
              std::string(kProtonLaunchOption) + "\033[0m\n");
  }
  return failures;
}

// Stage 4: the summary; returns the exit code.
int summarize(const RunDeps& deps, const std::string& gamePath, std::int64_t total,
              const std::vector<ErrorKind>& failures) {
  const auto failed = static_cast<std::int64_t>(failures.size());
  printBlankLine();
  printStep(4, kStages, "Gotowe!");
  printBlankLine();
  if (failed == 0) {
    printSuccess("Zainstalowano " + std::to_string(total) + " modow pomyslnie!");
  } else {
    printWarning("Zainstalowano " + std::to_string(total - failed) + "/" + std::to_string(total) +
                 " modow (" + std::to_string(failed) + " bledow)");
  }
  note(deps, "Wynik: zainstalowano " + std::to_string(total - failed) + "/" +
                 std::to_string(total) + ", bledow: " + std::to_string(failed));
  writeText("\033[90m  Folder: " + gamePath + "\033[0m\n");
  // Only a log that holds the whole run is worth sending to the admin.
  if (std::optional<std::string> logPath = deps.Log ? deps.Log->writtenPath() : std::nullopt;
      failed > 0 && logPath) {
    writeText("\033[90m  Dziennik: " + *logPath + "\033[0m\n");
  }
  printBlankLine();
  if (failed > 0) {
    printWarning(std::string(packagesFailedAdvice(failures)));
    return kExitSomePackagesFailed;
  }
  printSuccess("Mozesz teraz uruchomic gre przez Steam!");
  return kExitOk;
}

}  // namespace

std::string trimTypedPath(std::string_view line) {
  auto strip = [](const DecodedRune& r) {
    return r.valid && (r.rune == '"' || isUnicodeSpace(r.rune));
  };
  while (!line.empty() && strip(decodeRune(line))) line.remove_prefix(decodeRune(line).size);
  while (!line.empty() && strip(decodeLastRune(line))) {
    line.remove_suffix(decodeLastRune(line).size);
  }
  return std::string(line);
}

int runInstaller(const RunDeps& deps) {
  std::optional<ModList> catalogue = fetchCatalogue(deps);
  if (!catalogue) return kExitFailed;
  const std::vector<Mod>& mods = catalogue->Mods;
  if (mods.empty()) {
    reportWarning(deps, "Lista modow jest pusta! Admin musi dodac mody na " + deps.Server.host());
    return kExitOk;
  }
  const auto total = static_cast<std::int64_t>(mods.size());
  printSuccess("Znaleziono " + std::to_string(total) + " modow do zainstalowania");
  tellOfNewerInstaller(deps, catalogue->Installer);
  printBlankLine();

  printStep(2, kStages, "Szukam folderu gry R.E.P.O....");
  std::string gamePath = chooseGameFolder(deps);
  if (gamePath.empty()) return kExitFailed;
  printSuccess("Folder gry: " + gamePath);
  printBlankLine();
  if (!prepareGameFolder(deps, gamePath)) return kExitFailed;

  const std::vector<ErrorKind> failures = installAll(deps, gamePath, mods);
  return summarize(deps, gamePath, total, failures);
}

}  // namespace pw
