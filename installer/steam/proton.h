// Letting the loader run under Proton, Steam's Wine, on Linux: Wine loads
// its own winhttp.dll unless the game's prefix prefers the one the loader
// puts beside the game.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

/// The launch option that does the same as the prefix setting, for a
/// player to enter in Steam when the prefix cannot be changed.
inline constexpr std::string_view kProtonLaunchOption =
    "WINEDLLOVERRIDES=\"winhttp=n,b\" %command%";

/// What setting the winhttp override came to.
enum class ProtonSetup {
  NotApplicable,       // not a Linux build, or the game folder is outside a Steam library
  Done,                // the prefix prefers the loader's winhttp.dll (now or already)
  LaunchOptionNeeded,  // no prefix yet (the game never ran), or it could not be changed
};

/// The Proton prefix's user.reg of the game whose folder is `gamePath`,
/// when that folder lies in a Steam library (<library>/steamapps/common/
/// <folder>): <library>/steamapps/compatdata/3241660/pfx/user.reg.
/// nullopt for a folder elsewhere.
std::optional<std::string> protonUserReg(std::string_view gamePath);

/// The text of a Wine user.reg with the value "winhttp" of the key
/// [Software\\Wine\\DllOverrides] set to "native,builtin", everything else
/// kept byte for byte: an existing "winhttp" line (name in any letter case)
/// gets the new value, else the line goes right after the key's header,
/// else the key is appended at the end, stamped with `now` (Unix seconds)
/// as Wine stamps its keys. Line ends follow the text's own ("\r\n" when
/// it has any, else "\n"). nullopt when the value is already so.
std::optional<std::string> withWinhttpOverride(std::string_view userReg, std::int64_t now);

/// Sets the override in the game's Proton prefix on Linux, by writing a
/// new file beside user.reg and renaming it over; nothing on Windows.
ProtonSetup preferLoaderInProton(const std::string& gamePath);

}  // namespace pw
