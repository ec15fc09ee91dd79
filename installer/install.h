// Installing one catalogue package into the game folder.
#pragma once

#include <string>

#include "error.h"
#include "mod.h"

namespace pw {

/// Installs a loader package: its files are merged into `gamePath`.
[[nodiscard]] Status installBepInEx(const std::string& gamePath, Mod mod);

/// Installs a mod package into gamePath\BepInEx\plugins\<FullName>, which is
/// emptied first once the download and the unpacking have succeeded.
[[nodiscard]] Status installMod(const std::string& gamePath, Mod mod);

}  // namespace pw
