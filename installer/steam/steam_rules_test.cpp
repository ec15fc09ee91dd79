/*
 * Checks the candidate lists, the three text parsers, the manifest tests and the de-duplication on
 * literal strings, without touching a disk or a registry. Most tests run a table of cases, each
 * with a name that is printed on failure, so one broken rule can be told from the others. Two
 * longer samples, a library list and an app manifest, show the parsers picking their values out of
 * unrelated fields. Expected lists are compared whole, so order and the absence of extra entries
 * are checked too.
 */
#include "steam/steam_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw {
namespace {

using Strings = std::vector<std::string>;

TEST(SteamRules, WindowsCandidatesInOrder) {
  Strings candidates = windowsSteamCandidates();
  // The size is asserted, not just expected, because the lines below index into the list and would
  // read past the end of a shorter one.
  ASSERT_EQ(candidates.size(), 30u);
  const Strings firstSix = {
      "C:\\Program Files (x86)\\Steam",
      "C:\\Program Files\\Steam",
      "C:\\Steam",
      "C:\\Games\\Steam",
      "C:\\SteamLibrary",
      "D:\\Program Files (x86)\\Steam",
  };
  EXPECT_EQ(Strings(candidates.begin(), candidates.begin() + 6), firstSix);
  // Five suffixes for each drive: index 13 is 2 * 5 + 3, the third drive with the fourth suffix.
  EXPECT_EQ(candidates[13], "E:\\Games\\Steam");
  EXPECT_EQ(candidates.back(), "H:\\SteamLibrary");
}

TEST(SteamRules, LinuxCandidates) {
  // The home folder ends in "/" here, and the joined paths must not double it. The expected list
  // stands in parentheses because the preprocessor would otherwise split the macro's arguments at
  // the commas between its braces.
  EXPECT_EQ(linuxSteamCandidates("/home/gracz/"),
            (Strings{"/home/gracz/.steam/steam", "/home/gracz/.local/share/Steam",
                     "/home/gracz/.var/app/com.valvesoftware.Steam/.local/share/Steam"}));
  EXPECT_TRUE(linuxSteamCandidates("").empty());
}

TEST(SteamRules, RegQueryOutput) {
  struct Case {
    const char* name;
    std::string output;
    Strings want;
  };
  // The case with REG_SZ inside the value shows that the first marker is the type column and a
  // later one is part of the path. In the last case the bytes are a no-break space and an
  // ideographic space. Its literal is split in two because the "C" of "C:" is a hexadecimal digit
  // and would be read as part of the escape before it.
  const Case cases[] = {
      {"Windows shape with CRLF",
       "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Valve\\Steam\r\n"
       "    InstallPath    REG_SZ    C:\\Program Files (x86)\\Steam\r\n\r\n",
       {"C:\\Program Files (x86)\\Steam"}},
      {"LF line ends, no final line end", "    InstallPath    REG_SZ    D:\\Steam", {"D:\\Steam"}},
      {"two value lines",
       "InstallPath REG_SZ C:\\A\nInstallPath\tREG_SZ\tC:\\B\n",
       {"C:\\A", "C:\\B"}},
      {"REG_EXPAND_SZ passed over",
       "    InstallPath    REG_EXPAND_SZ    %ProgramFiles%\\Steam\r\n",
       {}},
      {"value holding REG_SZ: cut at the first one",
       "    InstallPath    REG_SZ    C:\\REG_SZ\\Steam  \r\n",
       {"C:\\REG_SZ\\Steam"}},
      {"empty value", "    InstallPath    REG_SZ\r\n    InstallPath    REG_SZ    \r\n", {}},
      {"value name is case-sensitive", "    installpath    REG_SZ    C:\\Steam\r\n", {}},
      {"other lines ignored", "    SteamPath    REG_SZ    c:/program files (x86)/steam\r\n", {}},
      {"missing value message", "reg: Unable to find the specified registry key or value\r\n", {}},
      {"raw UTF-8 bytes kept",
       "    InstallPath    REG_SZ    D:\\Gry\\Steam \xc5\xbc\r\n",
       {"D:\\Gry\\Steam \xc5\xbc"}},
      {"Unicode white space trimmed",
       "InstallPath REG_SZ\xc2\xa0"
       "C:\\S\xe3\x80\x80\r\n",
       {"C:\\S"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseRegValues(c.output, "InstallPath"), c.want) << c.name;
  }
  // The same parser with the other value name: the forward slashes and lower case of the value
  // come back unchanged.
  EXPECT_EQ(parseRegValues("\r\nHKEY_CURRENT_USER\\Software\\Valve\\Steam\r\n"
                           "    SteamPath    REG_SZ    c:/program files (x86)/steam\r\n\r\n",
                           "SteamPath"),
            Strings{"c:/program files (x86)/steam"});
}

// Each "\\\\" here is two backslashes in the file's text and one in the path read from it. The
// last path ends in such a pair, and its line ends in "\r\n" while the others end in "\n", so this
// one text also checks trailing separators and mixed line ends.
constexpr char kLibraryFolders[] =
    "\"libraryfolders\"\n"
    "{\n"
    "\t\"0\"\n"
    "\t{\n"
    "\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n"
    "\t\t\"label\"\t\t\"\"\n"
    "\t\t\"contentid\"\t\t\"4415813386137165364\"\n"
    "\t\t\"totalsize\"\t\t\"0\"\n"
    "\t\t\"update_clean_bytes_tally\"\t\t\"2367405\"\n"
    "\t\t\"time_last_update_verified\"\t\t\"1735826049\"\n"
    "\t\t\"apps\"\n"
    "\t\t{\n"
    "\t\t\t\"228980\"\t\t\"451276800\"\n"
    "\t\t}\n"
    "\t}\n"
    "\t\"1\"\n"
    "\t{\n"
    "\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n"
    "\t\t\"label\"\t\t\"Gry\"\n"
    "\t\t\"contentid\"\t\t\"8279432817563124902\"\n"
    "\t\t\"totalsize\"\t\t\"1000186310656\"\n"
    "\t\t\"apps\"\n"
    "\t\t{\n"
    "\t\t\t\"3241660\"\t\t\"1331475421\"\n"
    "\t\t}\n"
    "\t}\n"
    "\t\"2\"\n"
    "\t{\n"
    "\t\t\"path\"\t\t\"E:\\\\Games\\\\SteamLibrary\\\\\"\r\n"
    "\t\t\"label\"\t\t\"\"\n"
    "\t}\n"
    "}\n";

TEST(SteamRules, LibraryFolders) {
  EXPECT_EQ(
      parseLibraryFolderPaths(kLibraryFolders),
      (Strings{"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary", "E:\\Games\\SteamLibrary\\"}));

  struct Case {
    const char* name;
    std::string vdf;
    Strings want;
  };
  // In the folding case five backslashes stand before "srv" and become three, and the two before
  // "x" become one. The case with a second key on the line shows that only the outer quotes go:
  // those inside the value stay, and the later "path" is kept as plain text.
  const Case cases[] = {
      {"key is case-sensitive", "\t\t\"Path\"\t\t\"D:\\\\Lib\"\n", {}},
      {"text before the key ignored", "junk \"path\" \"D:\\\\Lib\"", {"D:\\Lib"}},
      {"every quote at either end removed", "\"path\" \"\"\"D:\\\\Lib\"\"\n", {"D:\\Lib"}},
      {"pairs folded from the left, odd one kept",
       "\"path\" \"\\\\\\\\\\srv\\\\x\"",
       {"\\\\\\srv\\x"}},
      {"empty value left out", "\"path\"\t\t\"\"\n\"path\"\n", {}},
      {"rest after the first key only", "\"path\" \"\\\\a\" \"path\"", {"\\a\" \"path"}},
      {"Linux library path",
       "\t\t\"path\"\t\t\"/home/gracz/.local/share/Steam\"\n",
       {"/home/gracz/.local/share/Steam"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseLibraryFolderPaths(c.vdf), c.want) << c.name;
  }
}

// Holds both markers, the dotted name and the quoted "REPO" folder, so it would still count as the
// game's manifest if either were taken out.
constexpr char kRepoManifest[] =
    "\"AppState\"\n"
    "{\n"
    "\t\"appid\"\t\t\"3241660\"\n"
    "\t\"universe\"\t\t\"1\"\n"
    "\t\"LauncherPath\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\\\\steam.exe\"\n"
    "\t\"name\"\t\t\"R.E.P.O.\"\n"
    "\t\"StateFlags\"\t\t\"4\"\n"
    "\t\"installdir\"\t\t\"REPO\"\n"
    "\t\"LastUpdated\"\t\t\"1740000000\"\n"
    "\t\"SizeOnDisk\"\t\t\"1331475421\"\n"
    "\t\"buildid\"\t\t\"17420263\"\n"
    "}\n";

TEST(SteamRules, AppManifests) {
  EXPECT_TRUE(manifestMentionsGame(kRepoManifest));
  EXPECT_EQ(manifestInstallDirs(kRepoManifest), Strings{"REPO"});

  struct Case {
    const char* name;
    std::string text;
    bool mentionsGame;
    Strings installDirs;
  };
  // Two rules about letter case meet here: the markers are sought in lowered text, the
  // "installdir" key as written. A manifest with "InstallDir" therefore mentions the game yet
  // gives no folder. Backslash pairs stay double, unlike in library paths.
  const Case cases[] = {
      {"other game",
       "\"name\"\t\t\"Lethal Company\"\n\"installdir\"\t\t\"Lethal Company\"\n",
       false,
       {"Lethal Company"}},
      {"\"REPO\" in capitals", "\"installdir\"\t\t\"REPO\"\n", true, {"REPO"}},
      {"marker in any field",
       "\"notes\" \"see r.e.p.o\"\n\"installdir\" \"Other\"",
       true,
       {"Other"}},
      {"repo without quotes is no marker", "\"installdir\" \"Repository\"", false, {"Repository"}},
      {"installdir key is case-sensitive", "\"InstallDir\" \"R.E.P.O\"", true, {}},
      {"backslashes kept", "\"installdir\" \"R.E.P.O\\\\x\"", true, {"R.E.P.O\\\\x"}},
      {"empty installdir names no folder",
       "\"name\" \"R.E.P.O.\"\n\"installdir\"\t\t\"\"\r\n",
       true,
       {}},
      {"CRLF and several lines",
       "\"installdir\" \"A\"\r\n\"installdir\" \"B\"\r\n",
       false,
       {"A", "B"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manifestMentionsGame(c.text), c.mentionsGame) << c.name;
    EXPECT_EQ(manifestInstallDirs(c.text), c.installDirs) << c.name;
  }
}

TEST(SteamRules, AppManifestNames) {
  EXPECT_TRUE(isAppManifestName("appmanifest_3241660.acf"));
  EXPECT_TRUE(isAppManifestName("appmanifest_.acf"));
  // Wrong case in the prefix, wrong case in the ending, text after the ending, another file
  // altogether, and no ending at all.
  for (const char* name : {"AppManifest_1.acf", "appmanifest_1.ACF", "appmanifest_1.acf.bak",
                           "libraryfolders.vdf", "appmanifest_1"}) {
    EXPECT_FALSE(isAppManifestName(name)) << name;
  }
}

TEST(SteamRules, DedupeFoldingCase) {
  // Eight paths go in and five come out. The third, sixth and eighth repeat earlier ones in other
  // letter case; the last pair is a non-ASCII capital and its small letter, so lowering only A to
  // Z would fail here.
  EXPECT_EQ(dedupeFoldingCase({"c:\\program files (x86)\\steam", "D:\\Steam",
                               "C:\\Program Files (x86)\\Steam", "D:\\Steam\\", "d:/steam",
                               "D:\\STEAM", "E:\\\xc5\xbb", "e:\\\xc5\xbc"}),
            (Strings{"c:\\program files (x86)\\steam", "D:\\Steam", "D:\\Steam\\", "d:/steam",
                     "E:\\\xc5\xbb"}));
}

}  // namespace
}  // namespace pw
