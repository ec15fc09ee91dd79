#include "steam/steam.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/fs.h"
#include "platform/subprocess.h"
#include "steam/steam_rules.h"
#include "util/path.h"

namespace pw {
namespace {

std::vector<std::string> fixedCandidates() {
#ifdef _WIN32
  return windowsSteamCandidates();
#else
  const char* home = std::getenv("HOME");
  return linuxSteamCandidates(home != nullptr ? home : "");
#endif
}

// A library to search: a Steam folder itself, or one its
// libraryfolders.vdf names.
struct Library {
  std::string Path;
  const SteamFolder* Steam;
  bool Listed;  // named by the Steam folder's libraryfolders.vdf
};

// Each Steam folder, followed by the existing libraries its own
// libraryfolders.vdf names. A folder named twice is searched twice, which
// costs a few folder tests and changes no outcome.
std::vector<Library> libraryFolders(const std::vector<SteamFolder>& steamFolders) {
  std::vector<Library> libraries;
  for (const SteamFolder& steam : steamFolders) {
    libraries.push_back({steam.Path, &steam, false});
    Result<std::string> vdf = readFile(joinPath({steam.Path, "steamapps", "libraryfolders.vdf"}));
    if (!vdf) continue;
    for (std::string& path : parseLibraryFolderPaths(*vdf)) {
      if (dirExists(path)) libraries.push_back({std::move(path), &steam, true});
    }
  }
  return libraries;
}

// A game folder found in a library, and the app manifest that named it
// (empty when a known folder name found it).
struct Hit {
  std::string Path;
  std::string Manifest;
};

std::optional<Hit> searchManifests(const std::string& steamapps) {
  std::vector<std::string> names;
  if (!listDir(steamapps, names)) return std::nullopt;
  // std::string compares its bytes as unsigned char: plain byte order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!isAppManifestName(name)) continue;
    Result<std::string> manifest = readFile(joinPath({steamapps, name}));
    if (!manifest || !manifestMentionsGame(*manifest)) continue;
    for (const std::string& dir : manifestInstallDirs(*manifest)) {
      std::string candidate = joinPath({steamapps, "common", dir});
      if (dirExists(candidate)) return Hit{std::move(candidate), name};
    }
  }
  return std::nullopt;
}

std::optional<Hit> searchLibrary(const std::string& library) {
  for (std::string_view name : kGameFolderNames) {
    std::string candidate = joinPath({library, "steamapps", "common", name});
    if (dirExists(candidate)) return Hit{std::move(candidate), {}};
  }
  return searchManifests(joinPath({library, "steamapps"}));
}

std::string howFound(const Library& library, const Hit& hit) {
  std::string how = library.Steam->Source == SteamSource::Registry ? "rejestr " : "znane miejsce ";
  how += library.Steam->Path;
  if (library.Listed) how += ", biblioteka " + library.Path;
  if (!hit.Manifest.empty()) how += ", manifest " + hit.Manifest;
  return how;
}

std::string howNotFound(const std::vector<SteamFolder>& steamFolders) {
  if (steamFolders.empty()) return "nie znaleziono Steam";
  std::string how = "Steam:";
  for (const SteamFolder& steam : steamFolders) how += " " + steam.Path;
  return how;
}

}  // namespace

std::vector<SteamFolder> findSteamFolders() {
  std::vector<std::string> found;
  for (const RegistryValue& query : kSteamRegistryValues) {
    Result<std::string> output =
        runTool("reg", {"query", std::string(query.Key), "/v", std::string(query.Name)});
    if (!output) continue;
    for (std::string& value : parseRegValues(toolOutputText(std::move(*output)), query.Name)) {
      if (dirExists(value)) found.push_back(std::move(value));
    }
  }
  // Every folder the registry names stays (first spellings, in order), so
  // the leading ones of the de-duplicated list are the registry's.
  const std::size_t fromRegistry = dedupeFoldingCase(found).size();
  for (std::string& candidate : fixedCandidates()) {
    if (dirExists(candidate)) found.push_back(std::move(candidate));
  }
  std::vector<SteamFolder> folders;
  for (std::string& path : dedupeFoldingCase(found)) {
    const SteamSource source =
        folders.size() < fromRegistry ? SteamSource::Registry : SteamSource::Candidate;
    folders.push_back({std::move(path), source});
  }
  return folders;
}

std::vector<std::string> findSteamPaths() {
  std::vector<std::string> paths;
  for (SteamFolder& folder : findSteamFolders()) paths.push_back(std::move(folder.Path));
  return paths;
}

FoundGame findGameIn(const std::vector<SteamFolder>& steamFolders) {
  for (const Library& library : libraryFolders(steamFolders)) {
    if (std::optional<Hit> hit = searchLibrary(library.Path)) {
      return {hit->Path, howFound(library, *hit)};
    }
  }
  return {{}, howNotFound(steamFolders)};
}

std::string findGamePathIn(const std::vector<std::string>& steamPaths) {
  std::vector<SteamFolder> folders;
  for (const std::string& path : steamPaths) folders.push_back({path, SteamSource::Candidate});
  return findGameIn(folders).Path;
}

FoundGame findGame() { return findGameIn(findSteamFolders()); }

std::string findGamePath() { return findGame().Path; }

}  // namespace pw
