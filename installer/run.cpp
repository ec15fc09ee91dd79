#include "run.h"

#include <cstdint>
#include <string>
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

// Installs one package on its own console line; returns whether it failed.
bool installOne(const RunDeps& deps, const std::function<Status(const std::string&, Mod)>& install,
                const std::string& gamePath, const Mod& mod, const std::string& label) {
  printModProgress(mod.FullName, mod.Version, label);
  Status status = install(gamePath, mod);
  deps.checkInterrupt();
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

  std::int64_t failed = 0;
  if (loaders.empty()) {
    printWarning("  BepInEx nie jest na liscie - upewnij sie ze admin go dodal!");
  }
  for (const Mod& mod : loaders) {
    if (installOne(deps, deps.installBepInEx, gamePath, mod, "BepInEx")) ++failed;
  }
  const auto pluginCount = static_cast<std::int64_t>(plugins.size());
  for (std::int64_t k = 0; k < pluginCount; ++k) {
    std::string label = std::to_string(k + 1) + "/" + std::to_string(pluginCount);
    if (installOne(deps, deps.installMod, gamePath, plugins[k], label)) ++failed;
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
