/*
 * Tests the catalogue builder from its small helpers up to whole folders. The folder tests write
 * archives built in memory to a temporary directory, run buildCatalogue, and read the document
 * back with decodeModList, so that writer and reader are held to the same format. The
 * encodeCatalogue tests compare the exact text, which pins the layout as well as the content.
 * Problem texts are partly compared in full, so rewording a message can break a test here.
 */
#include "admin/catalogue_build.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue_decode.h"
#include "testing/test_temp_dir.h"
#include "testing/zip_test_builder.h"
#include "util/json.h"

namespace pw {
namespace {

using testing::TempDir;
using testing::writeTestFile;
using ziptest::buildZip;
using ziptest::TestEntry;

TEST(PackageFileName, FollowsTheDownloadNaming) {
  struct Case {
    const char* FileName;
    std::optional<PackageFileName> Expected;
  };
  // The rejected names each break one rule, such as too few parts, a letter or a doubled dot in
  // the version, an empty part, or another ending.
  const std::vector<Case> cases = {
      {"Owner-Name-1.0.2.zip", PackageFileName{"Owner", "Name", "1.0.2"}},
      {"BepInEx-BepInExPack-5.4.2100.ZIP", PackageFileName{"BepInEx", "BepInExPack", "5.4.2100"}},
      {"Owner-Some-Mod-2.zip", PackageFileName{"Owner", "Some-Mod", "2"}},
      {"Name-1.0.zip", std::nullopt},
      {"Owner-Name-v1.0.zip", std::nullopt},
      {"Owner-Name-1..0.zip", std::nullopt},
      {"Owner-Name-1.0..zip", std::nullopt},
      {"Owner-Name-.zip", std::nullopt},
      {"-Name-1.0.zip", std::nullopt},
      {"Owner--1.0.zip", std::nullopt},
      {"Owner-Name-1.0.zip.part", std::nullopt},
      {"Owner-Name-1.0.tar", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.FileName);
    const std::optional<PackageFileName> parsed = parsePackageFileName(c.FileName);
    // Must be an ASSERT: were only one side set, the lines below would read an empty optional.
    ASSERT_EQ(parsed.has_value(), c.Expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->Owner, c.Expected->Owner);
    EXPECT_EQ(parsed->Name, c.Expected->Name);
    EXPECT_EQ(parsed->Version, c.Expected->Version);
  }
}

TEST(JoinDownloadUrl, EscapesTheNameAsOneSegment) {
  EXPECT_EQ(joinDownloadUrl("https://mods.pl/files", "A-B-1.0.zip").value(),
            "https://mods.pl/files/A-B-1.0.zip");
  // The slash in the name becomes %2F, so it cannot start a new path segment, and ż turns into two
  // escapes because it is two bytes in UTF-8. The base already ends in a slash and gets no second
  // one.
  EXPECT_EQ(joinDownloadUrl("https://mods.pl:8443/files/", "a b#%?/ż.zip").value(),
            "https://mods.pl:8443/files/a%20b%23%25%3F%2F%C5%BC.zip");
  EXPECT_EQ(joinDownloadUrl("http://mods.pl", "x.zip").value(), "http://mods.pl/x.zip");
  for (const char* bad : {"ftp://mods.pl/files", "/files", "https://mods.pl/f?x=1",
                          "https://mods.pl/f#top", "https://mods.pl:x/"}) {
    SCOPED_TRACE(bad);
    Result<std::string> joined = joinDownloadUrl(bad, "x.zip");
    ASSERT_FALSE(joined.has_value());
    // An address that does not parse and one that parses but does not fit share this beginning, so
    // one check covers both.
    EXPECT_TRUE(joined.error().text().starts_with("nieprawidlowy adres --base-url: "))
        << joined.error().text();
  }
}

TEST(FormatUpdatedAt, ShowsUtcToTheSecond) {
  EXPECT_EQ(formatUpdatedAt(0), "1970-01-01T00:00:00Z");
  // One nanosecond short of the next second still shows 12:00:00, which proves that the fraction
  // is cut and not rounded.
  EXPECT_EQ(formatUpdatedAt(1'796'126'400'999'999'999), "2026-12-01T12:00:00Z");
  // One nanosecond before 29 February 2000 has to stay on the 28th.
  EXPECT_EQ(formatUpdatedAt(951'782'400'000'000'000 - 1), "2000-02-28T23:59:59Z");
}

// A folder of archives as an admin has it: named ones, one named only
// inside, one broken.
class BuildCatalogueTest : public ::testing::Test {
 protected:
  // The archive is written under exactly the name given, since the name is part of what is tested.
  void add(const std::string& name, const std::vector<TestEntry>& entries) {
    writeTestFile(dir / name, buildZip(entries));
  }
  Result<BuiltCatalogue> build(const std::string& owner = "") {
    // The values are matched to BuildOptions by position, as folder, base address and owner, so
    // reordering those fields would break this. The installer fields stay empty, and no installer
    // key is written.
    return buildCatalogue({dir.path(), "https://mods.pl/files", owner});
  }
  TempDir dir;
};

TEST_F(BuildCatalogueTest, WritesWhatTheInstallerReadsInAStableOrder) {
  // The archives are added out of catalogue order, so the expected order can only come from the
  // sort.
  add("Zed-Last-1.0.0.zip", {{.Name = "plugins/Last.dll", .Data = "last"}});
  // The manifest names another package and version, which must lose to the file name, while its
  // description is still used. The byte order mark in front must not stop it from being read.
  add("Alpha-First-2.1.zip",
      {{.Name = "manifest.json",
        .Data = "\xEF\xBB\xBF{\"name\":\"Ignored\",\"version_number\":\"9.9\","
                "\"description\":\"Pierwszy \\\"mod\\\"\"}"},
       {.Name = "First.dll", .Data = "first"}});
  add("BepInEx-BepInExPack-5.4.2100.zip",
      {{.Name = "BepInExPack/BepInEx/core/BepInEx.dll", .Data = "core"}});
  // This file name has no dashes, so the name and version come from the manifest and the owner
  // from build("Kowal"). The website_url key is one the decoder does not know and has to skip.
  add("Inside.zip",
      {{.Name = "manifest.json",
        .Data = "{\"name\":\"InsideMod\",\"version_number\":\"0.3.1\",\"website_url\":\"\"}"},
       {.Name = "Inside.dll", .Data = "inside"}});
  writeTestFile(dir / "notes.txt", "not an archive");

  Result<BuiltCatalogue> built = build("Kowal");
  ASSERT_TRUE(built.has_value()) << built.error().text();
  // Two of the archives have no manifest at all, so this also shows that a well-named archive does
  // not need one.
  EXPECT_TRUE(built->clean());
  // The count is 4 and not 5 because notes.txt is passed over.
  ASSERT_EQ(built->Packages.size(), 4u);

  TextSource source(built->Document);
  Result<ModList> read = decodeModList(source);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  std::vector<std::string> names;
  for (const Mod& mod : read->Mods) names.push_back(mod.FullName + " " + mod.Version);
  // BepInEx comes before Alpha although it sorts after it by name, since loader packages go first.
  EXPECT_EQ(names, (std::vector<std::string>{"BepInEx-BepInExPack 5.4.2100", "Alpha-First 2.1",
                                             "Kowal-InsideMod 0.3.1", "Zed-Last 1.0.0"}));
  const Mod& first = read->Mods[1];
  EXPECT_EQ(first.Owner, "Alpha");
  EXPECT_EQ(first.Name, "First");
  EXPECT_EQ(first.Description, "Pierwszy \"mod\"");
  EXPECT_EQ(first.DownloadURL, "https://mods.pl/files/Alpha-First-2.1.zip");
  // Built again from the same entries only to learn the file's length, so these must stay equal to
  // the ones added above.
  const std::string archive = buildZip({{.Name = "manifest.json",
                                         .Data = "\xEF\xBB\xBF{\"name\":\"Ignored\","
                                                 "\"version_number\":\"9.9\",\"description\":"
                                                 "\"Pierwszy \\\"mod\\\"\"}"},
                                        {.Name = "First.dll", .Data = "first"}});
  EXPECT_EQ(first.Size, archive.size());
  // A SHA-256 is 32 bytes, hence 64 hex digits.
  EXPECT_EQ(first.Sha256.size(), 64u);
  EXPECT_EQ(read->Mods[2].DownloadURL, "https://mods.pl/files/Inside.zip");
  // The time comes from files written during the test, so no exact value can be expected.
  EXPECT_FALSE(read->UpdatedAt.empty());

  // The same folder gives the same bytes.
  Result<BuiltCatalogue> again = build("Kowal");
  ASSERT_TRUE(again.has_value());
  // The files are untouched between the two builds, so even updatedAt has to match.
  EXPECT_EQ(again->Document, built->Document);
}

TEST_F(BuildCatalogueTest, ListsEachArchivesProblems) {
  // These two names differ only in letter case and must still be reported as the same package.
  // Upper case comes first in byte order, which puts this one at index 0.
  add("Owner-Mod-1.0.zip", {{.Name = "Mod.dll", .Data = "a"}});
  add("owner-mod-2.0.zip", {{.Name = "Mod/BepInEx/plugins/Mod.dll", .Data = "b"}});
  add("Nameless.zip", {{.Name = "Nameless.dll", .Data = "c"}});
  // The manifest is complete here; only the owner is missing, because build() below passes none.
  add("NoOwner.zip",
      {{.Name = "manifest.json", .Data = "{\"name\":\"N\",\"version_number\":\"1.0\"}"},
       {.Name = "N.dll", .Data = "d"}});
  add("BadManifest.zip", {{.Name = "manifest.json", .Data = "{\"name\": 5}"}});

  Result<BuiltCatalogue> built = build();
  ASSERT_TRUE(built.has_value()) << built.error().text();
  EXPECT_FALSE(built->clean());
  EXPECT_EQ(built->Found, Problems{"na liscie nie ma paczki BepInEx (loadera modow)"});
  ASSERT_EQ(built->Packages.size(), 5u);
  const BuiltPackage& a = built->Packages[0];
  const BuiltPackage& b = built->Packages[1];
  EXPECT_EQ(a.FileName, "Owner-Mod-1.0.zip");
  // The whole list is compared, so the archive must have this problem and no other.
  EXPECT_EQ(a.Found, Problems{"ta sama nazwa paczki co "
                              "\"https://mods.pl/files/owner-mod-2.0.zip\""});
  // The shared name is put in front of the archive's own problems, so the BepInEx folder is looked
  // for at index 1.
  ASSERT_EQ(b.Found.size(), 2u);
  EXPECT_NE(b.Found[1].find("zawiera folder BepInEx"), std::string::npos) << b.Found[1];

  // Archives without a name have no entry, and come last by file name.
  EXPECT_EQ(built->Packages[2].FileName, "BadManifest.zip");
  EXPECT_FALSE(built->Packages[2].Listed);
  // The decoding error comes first; the complaint about the file name follows it.
  EXPECT_EQ(built->Packages[2].Found[0],
            "manifest.json: json: cannot decode number into name of type string");
  EXPECT_EQ(built->Packages[3].FileName, "Nameless.zip");
  // A missing manifest is not an error of its own, so here the naming problem is the first one.
  EXPECT_NE(built->Packages[3].Found[0].find("archiwum nie ma pliku manifest.json"),
            std::string::npos);
  EXPECT_EQ(built->Packages[4].FileName, "NoOwner.zip");
  EXPECT_NE(built->Packages[4].Found[0].find("podaj wlasciciela (--owner)"), std::string::npos);

  TextSource source(built->Document);
  Result<ModList> read = decodeModList(source);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  // Five archives were read, but only the two with names reach the document.
  EXPECT_EQ(read->Mods.size(), 2u);
}

TEST_F(BuildCatalogueTest, AnEmptyFolderGivesAnEmptyCatalogue) {
  Result<BuiltCatalogue> built = build();
  ASSERT_TRUE(built.has_value()) << built.error().text();
  // With no listed archive there is no time to show, so updatedAt is absent and not empty.
  EXPECT_EQ(built->Document, "{\n  \"mods\": []\n}\n");
}

TEST_F(BuildCatalogueTest, FailsForAMissingFolderOrABadBase) {
  EXPECT_FALSE(buildCatalogue({dir / "missing", "https://mods.pl/", ""}).has_value());
  // Without a scheme the address is refused, although the folder itself exists.
  EXPECT_FALSE(buildCatalogue({dir.path(), "mods.pl/files", ""}).has_value());
}

TEST(EncodeCatalogue, LeavesOutEmptyOptionalKeys) {
  // Name, owner, description and digest are left empty and must not appear, while the size must.
  // The control byte in the address checks that strings are escaped.
  Mod mod{.FullName = "A-B", .Version = "1", .DownloadURL = "https://h/a\x01.zip", .Size = 7};
  EXPECT_EQ(encodeCatalogue({mod}, "2026-12-01T12:00:00Z"),
            "{\n  \"mods\": [\n    {\"fullName\": \"A-B\", \"version\": \"1\", \"downloadUrl\": "
            "\"https://h/a\\u0001.zip\", \"size\": 7}\n  ],\n  \"updatedAt\": "
            "\"2026-12-01T12:00:00Z\"\n}\n");
}

TEST(EncodeCatalogue, TheInstallerKeyComesLastAndDecodesBack) {
  const InstallerRelease offered{"1.2.0", "https://h/pakwright.exe", std::string(64, 'e')};
  // No packages and no time are given, so the installer key must follow "mods" directly with its
  // comma in place.
  const std::string document = encodeCatalogue({}, "", offered);
  EXPECT_EQ(document,
            "{\n  \"mods\": [],\n  \"installer\": {\"version\": \"1.2.0\", \"downloadUrl\": "
            "\"https://h/pakwright.exe\", \"sha256\": \"" +
                std::string(64, 'e') + "\"}\n}\n");
  TextSource source(document);
  Result<ModList> read = decodeModList(source);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->Installer.Version, offered.Version);
  EXPECT_EQ(read->Installer.DownloadURL, offered.DownloadURL);
  EXPECT_EQ(read->Installer.Sha256, offered.Sha256);
}

TEST(DescribeInstaller, NamesTheOptionAtFault) {
  TempDir dir;
  // The text begins like a Windows program but is none, so reading it succeeds and only the
  // version step can fail.
  writeTestFile(dir / "notes.txt", "MZ but nothing more");
  struct Case {
    std::string path, url, want;
  } cases[] = {
      {dir / "notes.txt", "ftp://h/p.exe", "nieprawidlowy adres --installer-url: "},
      {dir / "notes.txt", "pakwright.exe", "nieprawidlowy adres --installer-url: "},
      {dir / "missing.exe", "https://h/p.exe", "--installer: "},
      {dir / "notes.txt", "https://h/p.exe",
       "--installer " + (dir / "notes.txt") + ": to nie jest program Windows (plik PE)"},
  };
  for (const Case& c : cases) {
    Result<InstallerRelease> got = describeInstaller(c.path, c.url);
    ASSERT_FALSE(got.has_value()) << c.want;
    // Only the beginning is compared, as the rest may hold the cause, which for a missing file is
    // not spelled out here.
    EXPECT_TRUE(got.error().text().starts_with(c.want)) << got.error().text();
  }
}

}  // namespace
}  // namespace pw
