/*
 * Checks the placement rules on entry names alone, with no archive or disk involved. One table
 * drives placeModEntry through files, folder entries and metadata names; a second test draws the
 * border of isConfigPath.
 */
#include "install/placement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pw {
namespace {

using P = PackagePart;

// The shapes public mod archives come in, and where each entry goes.
TEST(Placement, PutsEachPartWhereTheLoaderLooksForIt) {
  struct Case {
    std::string Name;
    bool Directory;
    std::optional<PlacedEntry> Want;
  };
  // Want is nullopt where the entry is to be skipped. The rows also fix how letter case counts:
  // "PATCHERS" still names a part, but "readme.md" is not taken for the metadata file "README.md"
  // and is placed like other files. Backslashes in a name come out as "/" in the path.
  const Case cases[] = {
      {"REPOLib.dll", false, PlacedEntry{P::Plugins, "REPOLib.dll"}},
      {"plugins/REPOLib.dll", false, PlacedEntry{P::Plugins, "REPOLib.dll"}},
      {"Plugins\\Sub\\a.dll", false, PlacedEntry{P::Plugins, "Sub/a.dll"}},
      {"BepInEx/plugins/RepoXR/RepoXR.dll", false, PlacedEntry{P::Plugins, "RepoXR/RepoXR.dll"}},
      {"bepinex/PATCHERS/RepoXR/RepoXR.Preload.dll", false,
       PlacedEntry{P::Patchers, "RepoXR/RepoXR.Preload.dll"}},
      {"patchers/X.Preload.dll", false, PlacedEntry{P::Patchers, "X.Preload.dll"}},
      {"core/Lib.dll", false, PlacedEntry{P::Core, "Lib.dll"}},
      {"BepInEx/monomod/M.mm.dll", false, PlacedEntry{P::Monomod, "M.mm.dll"}},
      {"config/Mod.cfg", false, PlacedEntry{P::Config, "Mod.cfg"}},
      {"BepInEx/config/sub/Mod.cfg", false, PlacedEntry{P::Config, "sub/Mod.cfg"}},
      {"assets/bundle", false, PlacedEntry{P::Plugins, "assets/bundle"}},
      {"BepInEx/other/x.txt", false, PlacedEntry{P::Plugins, "other/x.txt"}},
      // Only one BepInEx level is stripped, and only a folder counts.
      {"BepInEx/BepInEx/plugins/a.dll", false, PlacedEntry{P::Plugins, "BepInEx/plugins/a.dll"}},
      {"BepInEx", false, PlacedEntry{P::Plugins, "BepInEx"}},
      {"plugins", false, PlacedEntry{P::Plugins, "plugins"}},
      {"x/plugins/a.dll", false, PlacedEntry{P::Plugins, "x/plugins/a.dll"}},
      // Folder entries.
      {"patchers/", true, PlacedEntry{P::Patchers, ""}},
      {"BepInEx/core/sub/", true, PlacedEntry{P::Core, "sub"}},
      {"BepInEx/", true, PlacedEntry{P::Plugins, ""}},
      // Metadata files, at any depth; a folder of that name is a folder.
      {"manifest.json", false, std::nullopt},
      {"plugins/X/README.md", false, std::nullopt},
      {"icon.png/", true, PlacedEntry{P::Plugins, "icon.png"}},
      {"readme.md", false, PlacedEntry{P::Plugins, "readme.md"}},
  };
  for (const Case& c : cases) {
    // The name is printed on a failure, as the rows share this one check.
    EXPECT_EQ(placeModEntry(c.Name, c.Directory), c.Want) << c.Name;
  }
}

TEST(Placement, ConfigPathsAreThoseInBepInExConfig) {
  EXPECT_TRUE(isConfigPath("BepInEx/config/BepInEx.cfg"));
  EXPECT_TRUE(isConfigPath("bepinex\\Config\\sub\\a.cfg"));
  // The folder itself is no configuration file.
  EXPECT_FALSE(isConfigPath("BepInEx/config"));
  // "config" counts only directly below "BepInEx"; deeper down it is a package's ordinary folder.
  EXPECT_FALSE(isConfigPath("BepInEx/plugins/config/a.cfg"));
  // Having "config" in the file name is not enough.
  EXPECT_FALSE(isConfigPath("doorstop_config.ini"));
}

}  // namespace
}  // namespace pw
