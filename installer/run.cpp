#include "run.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "text.h"

namespace pw {

namespace {

constexpr std::int64_t kStages = 4;

// The game folder: found, or typed by the player. Empty when the typed
// text names no folder; the player has then been told.
std::string chooseGameFolder(const RunDeps& deps) {
  std::string found = deps.findGamePath();
  if (!found.empty()) return found;
  printWarning("Nie znaleziono automatycznie folderu gry.");
  printBlankLine();
  writeText(
      "\033[96m  Podaj sciezke do folderu gry\033[0m"
      "\033[90m (np. D:\\Steam\\steamapps\\common\\R.E.P.O.)\033[0m\n  > ");
  std::string typed = trimTypedPath(deps.readLine());
  if (typed.empty() || !deps.dirExists(typed)) {
    printError("Podana sciezka nie istnieje!");
    return {};
  }
  return typed;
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
// returns whether it failed.
bool installOne(const Installing& run, const InstallStep& install, std::size_t index,
                const Mod& mod, const std::string& label) {
  printModProgress(mod.FullName, mod.Version, label);
  Status status = install(run.GamePath, mod, fetchFrom(run, index));
  run.Downloads.release(index);
  if (status) {
    printModOK();
    return false;
  }
  printModFail(status.error().text());
  return true;
}

}  // namespace

bool isLoaderPackage(const Mod& mod) {
  return toLowerSimple(mod.FullName).find("bepinex") != std::string::npos;
}

std::string trimTypedPath(std::string_view line) {
  std::size_t first = line.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  std::size_t last = line.find_last_not_of('"');
  return trimSpace(line.substr(first, last - first + 1));
}

int runInstaller(const RunDeps& deps) {
  printStep(1, kStages, "Pobieram liste modow...");
  Result<ModList> catalogue = deps.fetchModList();
  if (!catalogue) {
    printError("Nie mozna pobrac listy modow: " + catalogue.error().text());
    printError("Sprawdz polaczenie z internetem i sprobuj ponownie.");
    return 1;
  }
  const std::vector<Mod>& mods = catalogue->Mods;
  if (mods.empty()) {
    printWarning("Lista modow jest pusta! Admin musi dodac mody na " + deps.serverHost);
    return 0;
  }
  const auto total = static_cast<std::int64_t>(mods.size());
  printSuccess("Znaleziono " + std::to_string(total) + " modow do zainstalowania");
  printBlankLine();

  printStep(2, kStages, "Szukam folderu gry R.E.P.O....");
  std::string gamePath = chooseGameFolder(deps);
  if (gamePath.empty()) return 1;
  printSuccess("Folder gry: " + gamePath);
  printBlankLine();

  printStep(3, kStages, "Instaluje mody...");
  printBlankLine();
  std::vector<Mod> loaders;
  std::vector<Mod> plugins;
  for (const Mod& mod : mods) (isLoaderPackage(mod) ? loaders : plugins).push_back(mod);

  // Every archive downloads ahead in install order, while the packages
  // before it install; the queue's end removes whatever it still holds.
  std::vector<std::string> urls;
  for (const Mod& mod : loaders) urls.push_back(mod.DownloadURL);
  for (const Mod& mod : plugins) urls.push_back(mod.DownloadURL);
  DownloadQueue downloads(std::move(urls), deps.downloadsAtOnce, deps.download);
  const Installing run{deps, gamePath, downloads};

  std::int64_t failed = 0;
  if (loaders.empty()) {
    printWarning("  BepInEx nie jest na liscie - upewnij sie ze admin go dodal!");
  }
  std::size_t index = 0;
  for (const Mod& mod : loaders) {
    if (installOne(run, deps.installBepInEx, index++, mod, "BepInEx")) ++failed;
  }
  const auto pluginCount = static_cast<std::int64_t>(plugins.size());
  for (std::int64_t k = 0; k < pluginCount; ++k) {
    std::string label = std::to_string(k + 1) + "/" + std::to_string(pluginCount);
    if (installOne(run, deps.installMod, index++, plugins[k], label)) ++failed;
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
  printSuccess("Mozesz teraz uruchomic gre przez Steam!");
  return 0;
}

}  // namespace pw
