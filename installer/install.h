// Installing one catalogue package into the game folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "error.h"
#include "mod.h"

namespace pw {

/// Installs a loader package: its files are merged into `gamePath`.
[[nodiscard]] Status installBepInEx(const std::string& gamePath, Mod mod);

/// Installs a mod package into gamePath\BepInEx\plugins\<FullName>, which is
/// emptied first once the download and the unpacking have succeeded.
[[nodiscard]] Status installMod(const std::string& gamePath, Mod mod);

/// Succeeds when `fullName` can name a plugin folder: one plain path
/// element that Windows takes as it stands on every system. Refused: the
/// empty name, "." and "..", "/", "\" and ":", the characters < > " | ? *
/// and control characters, a name ending in a dot or a space, and device
/// names (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, also with an extension,
/// in any letter case). The error reads: nieprawidlowa nazwa paczki: "<name>".
[[nodiscard]] Status checkPackageName(std::string_view fullName);

/// The folder of an unpacked loader archive whose contents go to the game
/// folder: the first entry of `extractPath`, in byte order of names, that is
/// a folder holding a folder "BepInEx" (as the file system matches names);
/// otherwise `extractPath` itself.
std::string findPackageRoot(const std::string& extractPath);

/// Fetches `url` into the file `destPath`; the installers above use
/// downloadFile.
using FetchArchive = std::function<Status(const std::string& url, const std::string& destPath)>;

/// The installers above with the fetching step handed in.
[[nodiscard]] Status installBepInExWith(const std::string& gamePath, const Mod& mod,
                                        const FetchArchive& fetch);
[[nodiscard]] Status installModWith(const std::string& gamePath, const Mod& mod,
                                    const FetchArchive& fetch);

}  // namespace pw
