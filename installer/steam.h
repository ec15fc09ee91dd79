// Finding the game: Steam installations, their libraries and app manifests.
#pragma once

#include <string>
#include <vector>

namespace pw {

/// The folders on this machine that hold a Steam installation: registry
/// finds first, then the fixed candidates; no two equal after lower-casing.
std::vector<std::string> findSteamPaths();

/// The game's install folder, or the empty text when none is found.
std::string findGamePath();

/// The game folder search of findGamePath() over the given Steam folders
/// instead of findSteamPaths(): each folder and the existing libraries its
/// steamapps/libraryfolders.vdf names, in order and not de-duplicated; in
/// each library the four game folder names under steamapps/common, then the
/// app manifests in byte order of their names. The first existing folder
/// wins; the empty text when there is none.
std::string findGamePathIn(const std::vector<std::string>& steamPaths);

}  // namespace pw
