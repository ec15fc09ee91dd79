#include "run.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ascii.h"
#include "console.h"
#include "text.h"
#include "utf8.h"

namespace pw {

namespace {

constexpr std::int64_t kStages = 4;
constexpr int kPromptTries = 3;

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
  if (deps.dirExists(typed)) return typed;
  if (!deps.fileExists || !deps.fileExists(typed)) return {};
  std::string folder = folderOfFile(typed);
  return deps.dirExists(folder) ? folder : std::string();
}

// The game folder: found, or typed by the player in up to three tries.
// Empty when no try named a folder or the input ended; the player has
// then been told.
std::string chooseGameFolder(const RunDeps& deps) {
  std::string found = deps.findGamePath();
  if (!found.empty()) return found;
  printWarning("Nie znaleziono automatycznie folderu gry.");
  printBlankLine();
  for (int attempt = 0; attempt < kPromptTries; ++attempt) {
    writeText(
        "\033[96m  Podaj sciezke do folderu gry\033[0m"
        "\033[90m (np. D:\\Steam\\steamapps\\common\\R.E.P.O.)\033[0m\n  > ");
    std::optional<std::string> line = deps.readLine();
    std::string folder = line ? typedGameFolder(deps, trimTypedPath(*line)) : std::string();
    if (!folder.empty()) return folder;
    printError("Podana sciezka nie istnieje!");
    if (!line) break;  // the input has ended: nobody is left to ask
  }
  return {};
}

// Takes the game folder for the run, waits while the game runs from it, and
// puts back what an earlier run left half done. False when the run must end
// (with 1); the player has then been told.
bool prepareGameFolder(const RunDeps& deps, const std::string& gamePath) {
  if (!deps.lockGameFolder(gamePath)) {
    printError("Instalator juz dziala dla tego folderu gry - poczekaj, az skonczy.");
    return false;
  }
  // The game holds its files open; ask until it is closed, or go on when
  // no one can answer.
  while (deps.gameRunning(gamePath)) {
    printWarning("Gra jest uruchomiona - zamknij ja i nacisnij Enter.");
    if (!deps.waitForEnter()) break;
  }
  if (Status recovered = deps.recoverEarlierRuns(gamePath); !recovered) {
    printError("Nie mozna przywrocic przerwanej instalacji: " + recovered.error().text());
    return false;
  }
  return true;
}

using InstallStep = decltype(RunDeps::installMod);

// What every package's installation needs.
struct Installing {
  const RunDeps& Deps;
  const std::string& GamePath;
  DownloadQueue& Downloads;
};

// The install's fetch step: waits for the package's download, showing its
// progress on the open line when asked to, and clears it before the line
// goes on.
FetchArchive fetchFrom(const Installing& run, std::size_t index) {
  return [&run, index](const std::string&, const std::string& destPath) {
    LineProgress field;
    DownloadQueue::WaitReport report;
    if (run.Deps.showProgress) {
      report = [&field](const DownloadState& state) {
        field.show(progressText(state.Received, state.Total));
      };
    }
    Status taken = run.Downloads.take(index, destPath, report);
    field.clear();
    return taken;
  };
}

// Installs package `index` of the download order on its own console line;
// returns whether it failed. A package already in place (no index) keeps
// its line without a download.
bool installOne(const Installing& run, const InstallStep& install,
                std::optional<std::size_t> queued, const Mod& mod, const std::string& label) {
  printModProgress(mod.FullName, mod.Version, label);
  if (!queued) {
    printModUnchanged();
    return false;
  }
  const std::size_t index = *queued;
  Status status = install(run.GamePath, mod, fetchFrom(run, index));
  run.Downloads.release(index);
  run.Deps.checkInterrupt();
  if (status) {
    printModOK();
    return false;
  }
  printModFail(status.error().text());
  return true;
}

// Removes every recorded mod package that `mods` no longer names. Names
// match as Windows matches folder names, so that a package whose name only
// changed its letter case is never taken for a dropped one.
void removeDropped(const RunDeps& deps, const std::string& gamePath, const std::vector<Mod>& mods) {
  if (!deps.recordedMods || !deps.removeMod) return;
  for (const std::string& name : deps.recordedMods(gamePath)) {
    const bool listed = std::any_of(mods.begin(), mods.end(), [&name](const Mod& mod) {
      return equalsAsciiFold(mod.FullName, name);
    });
    if (listed) continue;
    Status removed = deps.removeMod(gamePath, name);
    deps.checkInterrupt();
    if (removed) {
      printModRemoved(name);
    } else {
      printWarning("Nie mozna usunac paczki, ktorej nie ma juz na serwerze: " +
                   removed.error().text());
    }
  }
}

}  // namespace

bool isLoaderPackage(const Mod& mod) {
  return toLowerSimple(mod.FullName).find("bepinex") != std::string::npos;
}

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
  printStep(1, kStages, "Pobieram liste modow...");
  Result<ModList> catalogue = deps.fetchModList();
  if (!catalogue) {
    printError("Nie mozna pobrac listy modow: " + catalogue.error().text());
    // A certificate that fails the check is the server's to mend: checking
    // the connection would not help the player.
    printError(catalogue.error().kind() == ErrorKind::Certificate
                   ? "Certyfikat serwera jest nieprawidlowy - powiadom admina serwera."
                   : "Sprawdz polaczenie z internetem i sprobuj ponownie.");
    return kExitFailed;
  }
  const std::vector<Mod>& mods = catalogue->Mods;
  if (mods.empty()) {
    printWarning("Lista modow jest pusta! Admin musi dodac mody na " + deps.serverHost);
    return kExitOk;
  }
  const auto total = static_cast<std::int64_t>(mods.size());
  printSuccess("Znaleziono " + std::to_string(total) + " modow do zainstalowania");
  printBlankLine();

  printStep(2, kStages, "Szukam folderu gry R.E.P.O....");
  std::string gamePath = chooseGameFolder(deps);
  if (gamePath.empty()) return kExitFailed;
  printSuccess("Folder gry: " + gamePath);
  printBlankLine();
  if (!prepareGameFolder(deps, gamePath)) return kExitFailed;

  printStep(3, kStages, "Instaluje mody...");
  printBlankLine();
  std::vector<Mod> loaders;
  std::vector<Mod> plugins;
  for (const Mod& mod : mods) (isLoaderPackage(mod) ? loaders : plugins).push_back(mod);

  // Every changed package's archive downloads ahead in install order, while
  // the packages before it install; the queue's end removes whatever it
  // still holds. A package already in place gets no download.
  std::vector<std::string> urls;
  std::vector<std::optional<std::size_t>> queued;
  auto plan = [&](const Mod& mod, bool loader) {
    if (deps.isUnchanged && deps.isUnchanged(gamePath, mod, loader)) {
      queued.push_back(std::nullopt);
      return;
    }
    queued.push_back(urls.size());
    urls.push_back(mod.DownloadURL);
  };
  for (const Mod& mod : loaders) plan(mod, true);
  for (const Mod& mod : plugins) plan(mod, false);
  // With nothing to download the run makes no temporary folder at all.
  Result<std::string> folder = urls.empty() ? std::string() : deps.downloadFolder(gamePath);
  DownloadQueue downloads(std::move(urls), deps.downloadsAtOnce, deps.download, std::move(folder));
  const Installing run{deps, gamePath, downloads};

  std::int64_t failed = 0;
  if (loaders.empty()) {
    printWarning("  BepInEx nie jest na liscie - upewnij sie ze admin go dodal!");
  }
  std::size_t index = 0;
  for (const Mod& mod : loaders) {
    if (installOne(run, deps.installBepInEx, queued[index++], mod, "BepInEx")) ++failed;
  }
  const auto pluginCount = static_cast<std::int64_t>(plugins.size());
  for (std::int64_t k = 0; k < pluginCount; ++k) {
    std::string label = std::to_string(k + 1) + "/" + std::to_string(pluginCount);
    if (installOne(run, deps.installMod, queued[index++], plugins[k], label)) ++failed;
  }
  removeDropped(deps, gamePath, mods);

  if (deps.preferLoaderInProton &&
      deps.preferLoaderInProton(gamePath) == ProtonSetup::LaunchOptionNeeded) {
    writeText("\033[90m  Proton: wpisz w opcjach uruchamiania gry w Steam: " +
              std::string(kProtonLaunchOption) + "\033[0m\n");
  }

  printBlankLine();
  printStep(4, kStages, "Gotowe!");
  printBlankLine();
  if (failed == 0) {
    printSuccess("Zainstalowano " + std::to_string(total) + " modow pomyslnie!");
  } else {
    printWarning("Zainstalowano " + std::to_string(total - failed) + "/" + std::to_string(total) +
                 " modow (" + std::to_string(failed) + " bledow)");
  }
  writeText("\033[90m  Folder: " + gamePath + "\033[0m\n");
  printBlankLine();
  if (failed > 0) {
    printWarning(
        "Nie wszystkie mody sie zainstalowaly - zamknij gre i uruchom instalator ponownie.");
    return kExitSomePackagesFailed;
  }
  printSuccess("Mozesz teraz uruchomic gre przez Steam!");
  return kExitOk;
}

}  // namespace pw
