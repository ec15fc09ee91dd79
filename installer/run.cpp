#include "run.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Installs one package on its own console line; returns whether it failed.
bool installOne(const std::function<Status(const std::string&, Mod)>& install,
                const std::string& gamePath, const Mod& mod, const std::string& label) {
  printModProgress(mod.FullName, mod.Version, label);
  Status status = install(gamePath, mod);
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

  std::int64_t failed = 0;
  if (loaders.empty()) {
    printWarning("  BepInEx nie jest na liscie - upewnij sie ze admin go dodal!");
  }
  for (const Mod& mod : loaders) {
    if (installOne(deps.installBepInEx, gamePath, mod, "BepInEx")) ++failed;
  }
  const auto pluginCount = static_cast<std::int64_t>(plugins.size());
  for (std::int64_t k = 0; k < pluginCount; ++k) {
    std::string label = std::to_string(k + 1) + "/" + std::to_string(pluginCount);
    if (installOne(deps.installMod, gamePath, plugins[k], label)) ++failed;
  }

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
  printSuccess("Mozesz teraz uruchomic gre przez Steam!");
  return 0;
}

}  // namespace pw
