// Finding the game: Steam installations, their libraries and app manifests.
#pragma once

#include <string>
#include <vector>

namespace pw {

/// Where the search learnt of a Steam folder.
enum class SteamSource { Registry, Candidate };

struct SteamFolder {
  std::string Path;
  SteamSource Source = SteamSource::Candidate;
};

/// The game folder, and how the search came to it.
struct FoundGame {
  std::string Path;  // empty when none was found
  /// For the support log. Found: "rejestr <steam>" or "znane miejsce
  /// <steam>", then ", biblioteka <library>" when the library is one that
  /// the Steam folder's libraryfolders.vdf names, then ", manifest <file>"
  /// when an app manifest named the game's folder. Not found: "Steam: "
  /// and the Steam folders searched, or "nie znaleziono Steam".
  std::string How;
};

/// The folders on this machine that hold a Steam installation: registry
/// finds first, then the fixed candidates; no two equal after lower-casing.
std::vector<SteamFolder> findSteamFolders();

/// The paths of findSteamFolders().
std::vector<std::string> findSteamPaths();

/// The game's install folder, or the empty text when none is found.
std::string findGamePath();

/// findGamePath() with how it was found.
FoundGame findGame();

/// The search of findGamePathIn, telling how it found the game.
FoundGame findGameIn(const std::vector<SteamFolder>& steamFolders);

/// The game folder search of findGamePath() over the given Steam folders
/// instead of findSteamPaths(): each folder and the existing libraries its
/// steamapps/libraryfolders.vdf names, in order and not de-duplicated; in
/// each library the four game folder names under steamapps/common, then the
/// app manifests in byte order of their names. The first existing folder
/// wins; the empty text when there is none.
std::string findGamePathIn(const std::vector<std::string>& steamPaths);

}  // namespace pw
