// The pure rules of finding the game: where Steam may live, and how its
// registry output, library list and app manifests are read. No file system
// access here; steam.cpp tests the folders.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

/// One registry value that may name Steam's folder.
struct RegistryValue {
  std::string_view Key;
  std::string_view Name;
};

/// The registry values naming Steam's folder, in the order they are asked:
/// the install folder under three keys, then the current user's "SteamPath",
/// which Steam itself keeps up to date (written with forward slashes).
inline constexpr std::array<RegistryValue, 4> kSteamRegistryValues = {{
    {"HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath"},
    {"HKLM\\SOFTWARE\\Valve\\Steam", "InstallPath"},
    {"HKCU\\SOFTWARE\\Valve\\Steam", "InstallPath"},
    {"HKCU\\Software\\Valve\\Steam", "SteamPath"},
}};

/// The game's folder names inside a library's steamapps\common, in order.
inline constexpr std::array<std::string_view, 4> kGameFolderNames = {
    "R.E.P.O.",
    "R.E.P.O",
    "REPO",
    "Repo",
};

/// The thirty likely Steam folders on Windows: drives C to H (outer), each
/// with "Program Files (x86)\Steam", "Program Files\Steam", "Steam",
/// "Games\Steam", "SteamLibrary" (inner), concatenated without cleaning.
std::vector<std::string> windowsSteamCandidates();

/// The places Steam lives on Linux, under the home folder `home`: the
/// ~/.steam/steam link, ~/.local/share/Steam and the Flatpak install. No
/// candidates when `home` is empty.
std::vector<std::string> linuxSteamCandidates(std::string_view home);

/// The values named `name` in the output of `reg query` (as UTF-8 text):
/// every line containing `name` (case-sensitive), trimmed and cut after its
/// first "REG_SZ", the rest trimmed. Lines without "REG_SZ" and empty values
/// are left out.
std::vector<std::string> parseRegValues(std::string_view output, std::string_view name);

/// The library paths in a libraryfolders.vdf text: for each line containing
/// "\"path\"" (case-sensitive), the rest after that key, trimmed, with every
/// double quote at either end removed and each backslash pair, scanned from
/// the left, made one. Empty values are left out.
std::vector<std::string> parseLibraryFolderPaths(std::string_view vdf);

/// True when a steamapps entry name is an app manifest: begins with
/// "appmanifest_" and ends with ".acf", letter case as written.
bool isAppManifestName(std::string_view name);

/// True when the manifest text, lower-cased, contains "r.e.p.o" or
/// "\"repo\"".
bool manifestMentionsGame(std::string_view manifest);

/// The "installdir" values of a manifest: for each line containing
/// "\"installdir\"" (case-sensitive), the rest after that key, trimmed, with
/// every double quote at either end removed; backslashes kept as they are.
/// An empty value names no folder and is left out.
std::vector<std::string> manifestInstallDirs(std::string_view manifest);

/// Drops every path whose lower-cased text (Unicode simple mapping) equals
/// an earlier one's; the first spelling stays, order kept.
std::vector<std::string> dedupeFoldingCase(const std::vector<std::string>& paths);

}  // namespace pw
