/*
 * Tests the archive and name checks on small ZIP files built in a temporary folder and on a
 * hand-made list of mods. The archive table goes through lintArchive and matches a part of each
 * problem, in the order reported. Separate tests cover the limit on named entries, a file that is
 * no archive, and the catalogue's names.
 */
#include "admin/package_lint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_temp_dir.h"
#include "testing/zip_test_builder.h"

namespace pw {
namespace {

using testing::TempDir;
using testing::writeTestFile;
using ziptest::buildZip;
using ziptest::TestEntry;

// The problems joined into one text, for matching parts of it.
std::string joined(const Problems& problems) {
  // Used only in failure messages, where one problem per line shows what was really found.
  std::string out;
  for (const std::string& problem : problems) out += problem + "\n";
  return out;
}

// Expected needs one entry for each problem, because the counts are compared as well as the texts.
// An empty list demands that lintArchive finds nothing.
struct ArchiveCase {
  const char* Label;
  PackageKind Kind;
  std::vector<TestEntry> Entries;
  std::vector<std::string> Expected;  // a part of each problem, in order; none: clean
};

// Some cases turn on one detail. "Pack/BepInEx" is a file, so the loader still counts as having no
// such folder. "sub/con.txt" is passed over because a device name stays one with an extension.
// "Lib.DLL" checks that the extension is matched in any letter case. The damaged file stores a CRC
// of 1 that its data does not have.
TEST(LintArchive, FindsWhatTheInstallerWouldPassOverOrMisplace) {
  const std::vector<ArchiveCase> cases = {
      {"loader in a top folder",
       PackageKind::Loader,
       {{.Name = "manifest.json", .Data = "{}"},
        {.Name = "BepInExPack/BepInEx/core/BepInEx.dll", .Data = "dll", .Method = 8},
        {.Name = "BepInExPack/winhttp.dll", .Data = "dll"}},
       {}},
      {"loader folder at the root, any letter case",
       PackageKind::Loader,
       {{.Name = "bepinex/", .Data = ""}, {.Name = "winhttp.dll", .Data = "dll"}},
       {}},
      {"loader without a BepInEx folder",
       PackageKind::Loader,
       {{.Name = "Pack/winhttp.dll", .Data = "dll"}, {.Name = "Pack/BepInEx", .Data = "a file"}},
       {"archiwum loadera nie ma folderu z folderem BepInEx"}},
      {"mod with plugins and config",
       PackageKind::Mod,
       {{.Name = "plugins/A/A.dll", .Data = "dll"}, {.Name = "config/A.cfg", .Data = "x"}},
       {}},
      {"mod holding BepInEx/plugins and BepInEx/patchers, placed by part",
       PackageKind::Mod,
       {{.Name = "BepInEx/plugins/RepoXR/RepoXR.dll", .Data = "dll"},
        {.Name = "BepInEx/patchers/RepoXR/RepoXR.Preload.dll", .Data = "dll"}},
       {}},
      {"mod with a DLL in its config folder",
       PackageKind::Mod,
       {{.Name = "plugins/A.dll", .Data = "dll"},
        {.Name = "config/A.cfg", .Data = "x"},
        {.Name = "BepInEx/config/Lib.DLL", .Data = "dll"}},
       {"biblioteka w folderze config archiwum: \"BepInEx/config/Lib.DLL\" trafi do "
        "BepInEx/config, skad BepInEx jej nie wczyta"}},
      {"mod holding a BepInEx folder",
       PackageKind::Mod,
       {{.Name = "Mod/BepInEx/plugins/A.dll", .Data = "dll"}},
       {"archiwum moda zawiera folder BepInEx (\"Mod/BepInEx\"): trafi on do "
        "BepInEx/plugins/Owner-Mod/"}},
      {"entries passed over",
       PackageKind::Mod,
       {{.Name = "ok.dll", .Data = "dll"},
        {.Name = "../evil.dll", .Data = "x"},
        {.Name = "sub/con.txt", .Data = "x"},
        {.Name = "name.", .Data = "x"},
        {.Name = "a:b", .Data = "x"}},
       {"pominiety przy rozpakowywaniu: \"../evil.dll\"", "\"sub/con.txt\"", "\"name.\"",
        "\"a:b\""}},
      {"metadata only",
       PackageKind::Mod,
       {{.Name = "manifest.json", .Data = "{}"},
        {.Name = "icon.png", .Data = "png"},
        {.Name = "docs/README.md", .Data = "# x"}},
       {"archiwum zawiera tylko pliki opisu paczki"}},
      {"no files at all",
       PackageKind::Mod,
       {{.Name = "empty/", .Data = ""}},
       {"archiwum nie zawiera zadnego pliku do zainstalowania"}},
      {"a damaged file's data",
       PackageKind::Mod,
       {{.Name = "a.dll", .Data = "good"}, {.Name = "b.dll", .Data = "data", .Crc = 1}},
       {"b.dll: CRC-32 mismatch"}},
  };
  TempDir dir;
  for (const ArchiveCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // Each case writes over the same file. This works because the reader is local to lintArchive
    // and is gone once it returns.
    const std::string path = dir / "archive.zip";
    writeTestFile(path, buildZip(c.Entries));
    // The name matters only to the mod that holds a BepInEx folder, whose problem quotes
    // "BepInEx/plugins/Owner-Mod/".
    const Problems problems = lintArchive(path, c.Kind, "Owner-Mod");
    // Must stay an ASSERT: the loop below uses the same index for both lists and would run past
    // the end of the shorter Expected.
    ASSERT_EQ(problems.size(), c.Expected.size()) << joined(problems);
    for (std::size_t i = 0; i < problems.size(); ++i)
      EXPECT_NE(problems[i].find(c.Expected[i]), std::string::npos) << problems[i];
  }
}

TEST(LintArchive, NamesAFewPassedOverEntriesAndCountsTheRest) {
  TempDir dir;
  // One file that can be installed keeps the "no file to install" problem out, which would
  // otherwise add a seventh line.
  std::vector<TestEntry> entries = {{.Name = "keep.dll", .Data = "x"}};
  for (int i = 0; i < 8; ++i)
    entries.push_back({.Name = "../out" + std::to_string(i), .Data = "x"});
  writeTestFile(dir / "a.zip", buildZip(entries));
  const Problems problems = lintArchive(dir / "a.zip", PackageKind::Mod, "Owner-Mod");
  // Eight entries lead out of the package's folder: five are named and one line counts the other
  // three, which makes 6. The count is therefore at index 5.
  ASSERT_EQ(problems.size(), 6u) << joined(problems);
  EXPECT_EQ(problems[5], "i 3 innych wpisow pominietych przy rozpakowywaniu");
}

TEST(LintArchive, ReportsAnArchiveItCannotRead) {
  TempDir dir;
  // A web page saved under a ZIP name fails on opening, so the list holds that one error and no
  // layout problems.
  writeTestFile(dir / "a.zip", "<html>not found</html>");
  const Problems problems = lintArchive(dir / "a.zip", PackageKind::Mod, "Owner-Mod");
  ASSERT_EQ(problems.size(), 1u);
  // Only the start of the reader's message is fixed here; the rest of its wording is free to
  // change.
  EXPECT_TRUE(problems[0].starts_with("zip ")) << problems[0];
}

TEST(LintPackageNames, RefusedNamesAndNamesTwoEntriesShare) {
  // Entries 1 and 2 differ only in letter case, so each must name the other's address. "CON" is a
  // Windows device name.
  const std::vector<Mod> mods = {
      {.FullName = "BepInEx-BepInExPack", .DownloadURL = "https://h/loader.zip"},
      {.FullName = "Owner-Mod", .DownloadURL = "https://h/a.zip"},
      {.FullName = "owner-MOD", .DownloadURL = "https://h/b.zip"},
      {.FullName = "CON", .DownloadURL = "https://h/c.zip"},
      {.FullName = "Owner-Other", .DownloadURL = "https://h/d.zip"},
  };
  const std::vector<Problems> problems = lintPackageNames(mods);
  // The result has one list per entry, empty ones included, which the indexed checks below depend
  // on.
  ASSERT_EQ(problems.size(), mods.size());
  EXPECT_TRUE(problems[0].empty()) << joined(problems[0]);
  EXPECT_EQ(problems[1], Problems{"ta sama nazwa paczki co \"https://h/b.zip\""});
  EXPECT_EQ(problems[2], Problems{"ta sama nazwa paczki co \"https://h/a.zip\""});
  // Exact equality shows that a refused name gets no second line when no other entry shares it.
  EXPECT_EQ(problems[3], Problems{"nieprawidlowa nazwa paczki: \"CON\""});
  EXPECT_TRUE(problems[4].empty()) << joined(problems[4]);

  EXPECT_EQ(lintLoaderPresent(mods), "");
  // The same list cut down to one ordinary mod, so the loader is missing.
  EXPECT_EQ(lintLoaderPresent({mods[1]}), "na liscie nie ma paczki BepInEx (loadera modow)");
}

}  // namespace
}  // namespace pw
