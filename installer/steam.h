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

}  // namespace pw
