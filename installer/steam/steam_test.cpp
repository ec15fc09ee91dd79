/*
 * Runs the game folder search against real folders and files built under a scratch directory, so
 * no installed Steam is needed. Each test lays out Steam folders, library lists and manifests with
 * the fixture's helpers, then checks which folder wins. Several tests change the tree between two
 * searches, so the order of their steps matters: each result depends on all that was written
 * before it. The last test checks the log text as well as the path.
 */
#include "steam/steam.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "testing/test_temp_dir.h"
#include "util/path.h"

namespace pw {
namespace {

using pw::testing::TempDir;
using pw::testing::writeTestFile;

// A scratch tree of Steam folders and libraries.
class FindGamePathTest : public ::testing::Test {
 protected:
  // The path of `relative` (written with "/") under the scratch folder.
  std::string path(const std::string& relative) const { return dir_ / relative; }
  // A failed ASSERT leaves only this helper, not the test that called it; the test goes on with
  // the folder missing.
  void mkdir(const std::string& relative) {
    ASSERT_TRUE(makeDirs(path(relative)).has_value()) << relative;
  }
  void write(const std::string& relative, const std::string& text) {
    writeTestFile(path(relative), text);
  }
  // A libraryfolders.vdf in the Steam folder naming `libraries`.
  void libraryFolders(const std::string& steam, const std::vector<std::string>& libraries) {
    std::string vdf = "\"libraryfolders\"\n{\n";
    for (std::size_t i = 0; i < libraries.size(); ++i) {
      std::string escaped;
      // Backslashes are doubled as the library list format has them, so a Windows scratch path is
      // read back unchanged. Paths with "/" pass through as they are.
      for (char c : libraries[i]) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
      vdf += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + escaped +
             "\"\n\t\t\"label\"\t\t\"\"\n\t}\n";
    }
    write(steam + "/steamapps/libraryfolders.vdf", vdf + "}\n");
  }
  // `installdir` is written without escaping, and the folder it names is not created: tests make
  // it themselves or leave it out on purpose.
  void manifest(const std::string& library, const std::string& file, const std::string& name,
                const std::string& installdir) {
    write(library + "/steamapps/" + file,
          "\"AppState\"\n{\n\t\"appid\"\t\t\"3241660\"\n\t\"name\"\t\t\"" + name +
              "\"\n\t\"installdir\"\t\t\"" + installdir + "\"\n}\n");
  }

  // The test framework builds a new fixture for each test, so no test sees another's tree.
  TempDir dir_;
};

TEST_F(FindGamePathTest, NothingFound) {
  EXPECT_EQ(findGamePathIn({}), "");
  mkdir("S/steamapps/common/Lethal Company");
  // The folder this manifest names does exist, so the empty result comes from the missing marker
  // and not from a missing folder.
  manifest("S", "appmanifest_1966720.acf", "Lethal Company", "Lethal Company");
  EXPECT_EQ(findGamePathIn({path("S"), path("missing")}), "");
}

TEST_F(FindGamePathTest, NamedFoldersInOrderBeforeManifests) {
  mkdir("S/steamapps/common/REPO");
  mkdir("S/steamapps/common/Other");
  // The manifest points at an existing folder too, so a search that read manifests first would
  // return "Other".
  manifest("S", "appmanifest_3241660.acf", "R.E.P.O.", "Other");
  EXPECT_EQ(findGamePathIn({path("S")}), path("S/steamapps/common/REPO"));
  // "R.E.P.O." is made after "REPO" yet wins, since the fixed order of names decides and not the
  // order of creation.
  mkdir("S/steamapps/common/R.E.P.O.");
  EXPECT_EQ(findGamePathIn({path("S")}), path("S/steamapps/common/R.E.P.O."));
}

TEST_F(FindGamePathTest, LibrariesInOrderManifestBeatsLaterLibrary) {
  mkdir("S/steamapps/common/RepoGame");
  manifest("S", "appmanifest_3241660.acf", "R.E.P.O.", "RepoGame");
  mkdir("Lib/steamapps/common/R.E.P.O.");
  // Both libraries now hold a match. The first is searched to its end, manifests included, before
  // the second is looked at.
  libraryFolders("S", {path("Lib")});
  EXPECT_EQ(findGamePathIn({path("S")}), path("S/steamapps/common/RepoGame"));

  // Without the manifest the library named by the file is searched next.
  ASSERT_TRUE(removeTree(path("S/steamapps/appmanifest_3241660.acf")).has_value());
  // The RepoGame folder is still there, but it has none of the four known names and nothing points
  // to it any more.
  EXPECT_EQ(findGamePathIn({path("S")}), path("Lib/steamapps/common/R.E.P.O."));
}

TEST_F(FindGamePathTest, LibraryFileQuirks) {
  mkdir("S/steamapps");
  mkdir("Lib/steamapps/common/R.E.P.O.");
  // A trailing separator, a missing library, and the key in other letters.
  libraryFolders("S", {path("missing"), path("Lib") + kPathSeparator});
  EXPECT_EQ(findGamePathIn({path("S")}), path("Lib/steamapps/common/R.E.P.O."));

  write("S/steamapps/libraryfolders.vdf", "\t\t\"Path\"\t\t\"" + path("Lib") + "\"\n");
  EXPECT_EQ(findGamePathIn({path("S")}), "");
  // Libraries named by a library's own file are not followed.
  libraryFolders("T", {path("S")});
  // T leads to S and S leads to Lib, which still holds the game. The empty result shows that the
  // search stops after one step.
  libraryFolders("S", {path("Lib")});
  EXPECT_EQ(findGamePathIn({path("T")}), "");
}

TEST_F(FindGamePathTest, ManifestSearch) {
  mkdir("S/steamapps/common/Ten");
  mkdir("S/steamapps/common/Two");
  mkdir("S/steamapps/common/Unmarked");
  // The names are chosen so that a wrongly accepted entry would come first: "appmanifest_0.acf",
  // "appmanifest_1.acf" and "AppManifest_3.acf" all sort before "appmanifest_10.acf" in byte
  // order.
  manifest("S", "appmanifest_2.acf", "R.E.P.O.", "Two");
  manifest("S", "appmanifest_10.acf", "R.E.P.O.", "Ten");
  manifest("S", "appmanifest_1.acf", "Other game", "Unmarked");
  manifest("S", "AppManifest_3.acf", "R.E.P.O.", "Unmarked");
  manifest("S", "appmanifest_4.ACF", "R.E.P.O.", "Unmarked");
  mkdir("S/steamapps/appmanifest_0.acf");  // a folder, not a manifest
  // Byte order of names: "appmanifest_10.acf" comes before "appmanifest_2.acf".
  EXPECT_EQ(findGamePathIn({path("S")}), path("S/steamapps/common/Ten"));

  // A missing installdir folder lets the search go on: to the next line of
  // the same manifest, then the next manifest.
  write("S/steamapps/appmanifest_10.acf",
        "\"AppState\"\n{\n\t\"name\"\t\t\"REPO\"\n\t\"installdir\"\t\t\"Gone\"\n"
        "\t\"installdir\"\t\t\"Ten\"\n}\n");
  EXPECT_EQ(findGamePathIn({path("S")}), path("S/steamapps/common/Ten"));
  // With "Gone" as its only folder this manifest yields nothing, and the search moves on to
  // "appmanifest_2.acf".
  manifest("S", "appmanifest_10.acf", "R.E.P.O.", "Gone");
  EXPECT_EQ(findGamePathIn({path("S")}), path("S/steamapps/common/Two"));
}

TEST_F(FindGamePathTest, EmptyInstallDirNamesNoFolder) {
  // The common folder has to exist: an empty installdir joined to it would give that very folder,
  // and the search would wrongly succeed.
  mkdir("S/steamapps/common");
  manifest("S", "appmanifest_3241660.acf", "R.E.P.O.", "");
  EXPECT_EQ(findGamePathIn({path("S")}), "");
  mkdir("Lib/steamapps/common/RepoGame");
  manifest("Lib", "appmanifest_3241660.acf", "R.E.P.O.", "RepoGame");
  EXPECT_EQ(findGamePathIn({path("S"), path("Lib")}), path("Lib/steamapps/common/RepoGame"));
}

TEST_F(FindGamePathTest, TellsHowTheGameWasFound) {
  mkdir("Reg/steamapps");
  mkdir("Lib/steamapps/common/RepoGame");
  manifest("Lib", "appmanifest_3241660.acf", "R.E.P.O.", "RepoGame");
  libraryFolders("Reg", {path("Lib")});
  mkdir("Cand/steamapps/common/R.E.P.O.");
  // The source is given by hand, and it alone picks the opening words of the log text; no registry
  // entry is needed.
  const SteamFolder reg{path("Reg"), SteamSource::Registry};
  const SteamFolder cand{path("Cand"), SteamSource::Candidate};
  struct Case {
    std::vector<SteamFolder> folders;
    std::string path;
    std::string how;
  } cases[] = {
      {{reg, cand},
       path("Lib/steamapps/common/RepoGame"),
       "rejestr " + path("Reg") + ", biblioteka " + path("Lib") +
           ", manifest appmanifest_3241660.acf"},
      {{cand, reg}, path("Cand/steamapps/common/R.E.P.O."), "znane miejsce " + path("Cand")},
      {{}, "", "nie znaleziono Steam"},
      {{{path("Lib/steamapps"), SteamSource::Registry}, {path("Gone"), SteamSource::Candidate}},
       "",
       "Steam: " + path("Lib/steamapps") + " " + path("Gone")},
  };
  for (const Case& c : cases) {
    FoundGame found = findGameIn(c.folders);
    EXPECT_EQ(found.Path, c.path);
    EXPECT_EQ(found.How, c.how);
  }
}

}  // namespace
}  // namespace pw
