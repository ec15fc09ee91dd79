/*
 * Finds the game by going from Steam folders to their libraries and then to game folders.
 * findGamePath gathers the Steam folders that exist and passes them to findGamePathIn, which
 * searches library by library and stops at the first game folder that exists. A registry query,
 * file or listing that fails only drops that source, so the caller gets an empty string, not an
 * error.
 */
#include "steam.h"

#include <algorithm>
#include <cstdlib>

#include "fs.h"
#include "path.h"
#include "steam_rules.h"
#include "subprocess.h"

namespace pw {
namespace {

std::vector<std::string> fixedCandidates() {
#ifdef _WIN32
  return windowsSteamCandidates();
#else
  const char* home = std::getenv("HOME");
  // getenv returns null when HOME is unset, and a string must not be built from a null pointer.
  return linuxSteamCandidates(home != nullptr ? home : "");
#endif
}

// Each Steam folder, followed by the existing libraries its own
// libraryfolders.vdf names. A folder named twice is searched twice, which
// costs a few folder tests and changes no outcome.
std::vector<std::string> libraryFolders(const std::vector<std::string>& steamPaths) {
  std::vector<std::string> libraries;
  for (const std::string& steam : steamPaths) {
    // Added before its file is read, so a Steam folder without a readable libraryfolders.vdf is
    // still searched.
    libraries.push_back(steam);
    Result<std::string> vdf = readFile(joinPath({steam, "steamapps", "libraryfolders.vdf"}));
    if (!vdf) continue;
    for (std::string& path : parseLibraryFolderPaths(*vdf)) {
      if (dirExists(path)) libraries.push_back(std::move(path));
    }
  }
  return libraries;
}

std::string searchManifests(const std::string& steamapps) {
  std::vector<std::string> names;
  if (!listDir(steamapps, names)) return {};
  // std::string compares its bytes as unsigned char: plain byte order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!isAppManifestName(name)) continue;
    Result<std::string> manifest = readFile(joinPath({steamapps, name}));
    if (!manifest || !manifestMentionsGame(*manifest)) continue;
    for (const std::string& dir : manifestInstallDirs(*manifest)) {
      std::string candidate = joinPath({steamapps, "common", dir});
      // A manifest can name a folder that is gone; the search then goes on to the next name or
      // manifest.
      if (dirExists(candidate)) return candidate;
    }
  }
  return {};
}

std::string searchLibrary(const std::string& library) {
  // A known name that exists returns here, before any manifest is read.
  for (std::string_view name : kGameFolderNames) {
    std::string candidate = joinPath({library, "steamapps", "common", name});
    if (dirExists(candidate)) return candidate;
  }
  return searchManifests(joinPath({library, "steamapps"}));
}

}  // namespace

std::vector<std::string> findSteamPaths() {
  std::vector<std::string> found;
  for (const RegistryValue& query : kSteamRegistryValues) {
    Result<std::string> output =
        runTool("reg", {"query", std::string(query.Key), "/v", std::string(query.Name)});
    if (!output) continue;
    for (std::string& value : parseRegValues(toolOutputText(std::move(*output)), query.Name)) {
      if (dirExists(value)) found.push_back(std::move(value));
    }
  }
  // Appended after the registry finds, so a game present under both is taken from the registry's
  // Steam folder.
  for (std::string& candidate : fixedCandidates()) {
    if (dirExists(candidate)) found.push_back(std::move(candidate));
  }
  return dedupeFoldingCase(found);
}

std::string findGamePathIn(const std::vector<std::string>& steamPaths) {
  for (const std::string& library : libraryFolders(steamPaths)) {
    std::string game = searchLibrary(library);
    if (!game.empty()) return game;
  }
  return {};
}

std::string findGamePath() { return findGamePathIn(findSteamPaths()); }

}  // namespace pw
