/*
 * Checks that the record and the journal read back what was written, that bad input is refused,
 * and that lookups stay right as packages come and go. Several tests start from sampleRecord,
 * whose values are hard to carry through JSON, and expectSame compares two records field by field
 * and in order. The two kinds of input fail differently: one bad entry empties a whole record,
 * while a journal goes on after a bad line.
 */
#include "install/install_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace pw {
namespace {

// The fields not taken as arguments stay empty unless a test sets them.
RecordedPackage package(PackageKind kind, std::string fullName, std::string version,
                        std::vector<RecordedFile> files = {}) {
  RecordedPackage p;
  p.Kind = kind;
  p.FullName = std::move(fullName);
  p.Version = std::move(version);
  p.Files = std::move(files);
  return p;
}

// The order matters to the tests below: the loader is at position 0 and "Owner-Empty" at position
// 2, the last.
InstallRecord sampleRecord() {
  InstallRecord record;
  // The first time has more digits than a double can hold exactly, and the second file has size 0
  // and a time below zero.
  RecordedPackage loader = package(
      PackageKind::Loader, "BepInEx-BepInExPack", "5.4.2100",
      {{"winhttp.dll", 25'600, 1'700'000'000'123'456'789}, {"BepInEx/core/BepInEx.dll", 0, -5}});
  loader.DownloadURL = "https://example.com/a.zip";
  loader.Sha256 = std::string(64, 'a');
  loader.Configs = {{"BepInEx/config/BepInEx.cfg", std::string(64, 'b')}};
  record.put(loader);
  // The name holds a quote, a backslash and a control character, which JSON must escape; the size
  // is the largest 64-bit unsigned value.
  RecordedPackage mod =
      package(PackageKind::Mod, "Owner-\"Quoted\\Name\x01", "1.0",
              {{"BepInEx/plugins/Owner-\"Quoted\\Name\x01/sub/\xc5\xbc\xc3\xb3\xc5\x82w.dll",
                18'446'744'073'709'551'615u, 0}});
  // The literal is split because a hex escape takes in every hex digit after it, and the "d" of
  // "dz" is one.
  mod.DownloadURL =
      "http://x/\xc5\x81\xc3\xb3"
      "dz.zip";
  mod.Folders = {"BepInEx/plugins/Owner-\"Quoted\\Name\x01",
                 "BepInEx/patchers/Owner-\"Quoted\\Name\x01"};
  record.put(mod);
  // An empty version and empty lists must survive as well.
  record.put(package(PackageKind::Mod, "Owner-Empty", ""));
  return record;
}

// The size checks are ASSERTs so that the loops never index past the shorter list. A failed one
// ends this helper, not the test that called it.
void expectSame(const InstallRecord& a, const InstallRecord& b) {
  ASSERT_EQ(a.Packages.size(), b.Packages.size());
  for (std::size_t i = 0; i < a.Packages.size(); ++i) {
    const RecordedPackage& x = a.Packages[i];
    const RecordedPackage& y = b.Packages[i];
    EXPECT_EQ(x.Kind, y.Kind);
    EXPECT_EQ(x.FullName, y.FullName);
    EXPECT_EQ(x.Version, y.Version);
    EXPECT_EQ(x.DownloadURL, y.DownloadURL);
    EXPECT_EQ(x.Sha256, y.Sha256);
    EXPECT_EQ(x.Folders, y.Folders);
    EXPECT_EQ(x.OldLayout, y.OldLayout);
    ASSERT_EQ(x.Files.size(), y.Files.size());
    for (std::size_t j = 0; j < x.Files.size(); ++j) {
      EXPECT_EQ(x.Files[j].Path, y.Files[j].Path);
      EXPECT_EQ(x.Files[j].Size, y.Files[j].Size);
      EXPECT_EQ(x.Files[j].ModifiedTime, y.Files[j].ModifiedTime);
    }
    ASSERT_EQ(x.Configs.size(), y.Configs.size());
    for (std::size_t j = 0; j < x.Configs.size(); ++j) {
      EXPECT_EQ(x.Configs[j].Path, y.Configs[j].Path);
      EXPECT_EQ(x.Configs[j].Sha256, y.Configs[j].Sha256);
    }
  }
}

TEST(InstallRecord, ReadsBackWhatItWroteOneEntryPerLine) {
  const InstallRecord record = sampleRecord();
  const std::string text = encodeInstallRecord(record);
  EXPECT_TRUE(text.starts_with("{\"format\":2,\"packages\":[\n{\"kind\":\"loader\"")) << text;
  // One line end before each of the three entries, one before the closing bracket and one at the
  // end.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  expectSame(decodeInstallRecord(text), record);
  expectSame(decodeInstallRecord(encodeInstallRecord({})), {});
}

// The record of the program's earlier version: paths of a mod relative to
// its plugin folder, which it owned whole. Its mods are installed again
// once; a loader's settings file was never judged by its content.
TEST(InstallRecord, ReadsTheEarlierLayout) {
  // The empty string makes a record with no format key, which must read just like format 1.
  for (const std::string format : {"\"format\":1,", ""}) {
    const InstallRecord record = decodeInstallRecord(
        "{" + format +
        R"("packages":[{"kind":"mod","fullName":"Zehs-REPOLib","version":"1","files":[{"path":"plugins/REPOLib.dll","size":3,"mtime":4}]},
            {"kind":"loader","fullName":"BepInEx-Pack","version":"5","files":[{"path":"winhttp.dll","size":1,"mtime":2},{"path":"BepInEx/config/BepInEx.cfg","size":1,"mtime":2}]}]})");
    ASSERT_EQ(record.Packages.size(), 2u) << format;
    const RecordedPackage& mod = record.Packages[0];
    EXPECT_TRUE(mod.OldLayout);
    EXPECT_EQ(mod.Folders, std::vector<std::string>{"BepInEx/plugins/Zehs-REPOLib"});
    ASSERT_EQ(mod.Files.size(), 1u);
    EXPECT_EQ(mod.Files[0].Path, "BepInEx/plugins/Zehs-REPOLib/plugins/REPOLib.dll");
    const RecordedPackage& loader = record.Packages[1];
    EXPECT_FALSE(loader.OldLayout);
    EXPECT_TRUE(loader.Folders.empty());
    // Two files were listed; the one under BepInEx/config is left out.
    ASSERT_EQ(loader.Files.size(), 1u);
    EXPECT_EQ(loader.Files[0].Path, "winhttp.dll");
  }
}

TEST(InstallRecord, AnythingElseReadsAsEmpty) {
  const std::string good = encodeInstallRecord(sampleRecord());
  // Proves the full text readable, so that the halved one below fails only because it is cut.
  ASSERT_EQ(decodeInstallRecord(good).Packages.size(), 3u);
  // After the texts that are no record at all, each case has one thing wrong: an unknown format, a
  // format given as text, an unknown kind, an empty name, a negative or fractional size, a numeric
  // version, an empty folder, a configuration file without a path.
  const std::string cases[] = {
      "",
      "not json",
      good.substr(0, good.size() / 2),
      "null",
      "[]",
      R"({"format":3,"packages":[{"kind":"mod","fullName":"A"}]})",
      R"({"format":"2","packages":[{"kind":"mod","fullName":"A"}]})",
      R"({"format":2,"packages":[{"kind":"other","fullName":"A"}]})",
      R"({"format":2,"packages":[{"kind":"mod","fullName":""}]})",
      R"({"format":2,"packages":[{"kind":"mod","fullName":"A","files":[{"path":"a","size":-1}]}]})",
      R"({"format":2,"packages":[{"kind":"mod","fullName":"A","files":[{"path":"a","size":1.5}]}]})",
      R"({"format":2,"packages":[{"kind":"mod","fullName":"A","version":3}]})",
      R"({"format":2,"packages":[{"kind":"mod","fullName":"A","folders":[""]}]})",
      R"({"format":2,"packages":[{"kind":"mod","fullName":"A","configs":[{"sha256":"x"}]}]})",
  };
  for (const std::string& text : cases) {
    EXPECT_TRUE(decodeInstallRecord(text).Packages.empty()) << text;
  }
}

TEST(InstallRecord, PackagesAreKeptPerKindAndName) {
  InstallRecord record = sampleRecord();
  // Shares the loader's name but not its kind, so it is added, while the next put replaces
  // "Owner-Empty": three packages become four.
  record.put(package(PackageKind::Mod, "BepInEx-BepInExPack", "2"));
  record.put(package(PackageKind::Mod, "Owner-Empty", "9"));
  ASSERT_EQ(record.Packages.size(), 4u);
  EXPECT_EQ(record.find(PackageKind::Loader, "BepInEx-BepInExPack")->Version, "5.4.2100");
  EXPECT_EQ(record.find(PackageKind::Mod, "Owner-Empty")->Version, "9");
  // Letter case aside, as the folder names match on Windows.
  EXPECT_EQ(record.find(PackageKind::Mod, "owner-EMPTY")->Version, "9");
  record.put(package(PackageKind::Mod, "owner-empty", "10"));
  // The put replaced the package in its slot, so the count stays, but the name now has the new
  // spelling.
  ASSERT_EQ(record.Packages.size(), 4u);
  EXPECT_EQ(record.find(PackageKind::Mod, "Owner-Empty")->FullName, "owner-empty");
  // An erase in the middle keeps every other package found.
  record.erase(PackageKind::Loader, "BepInEx-BepInExPack");
  // The loader was at position 0, so the mod of the same name moved there from position 3. The
  // lookups below would go to the wrong place if its index entry had not followed.
  ASSERT_EQ(record.Packages.size(), 3u);
  EXPECT_EQ(record.find(PackageKind::Loader, "BepInEx-BepInExPack"), nullptr);
  EXPECT_EQ(record.find(PackageKind::Mod, "owner-empty")->Version, "10");
  EXPECT_EQ(record.find(PackageKind::Mod, "BepInEx-BepInExPack")->Version, "2");
  EXPECT_EQ(record.find(PackageKind::Mod, "Owner-\"Quoted\\Name\x01")->Version, "1.0");
  // "owner-empty" is now last, at position 2, so this erase takes the path that moves nothing.
  record.erase(PackageKind::Mod, "OWNER-EMPTY");
  EXPECT_EQ(record.find(PackageKind::Mod, "Owner-Empty"), nullptr);
  EXPECT_EQ(record.Packages.size(), 2u);
}

TEST(InstallRecord, JournalLinesApplyInOrder) {
  const InstallRecord sample = sampleRecord();
  std::string journal;
  // The loop variable hides the helper function `package` inside the loop only; the call after it
  // reaches the function again.
  for (const RecordedPackage& package : sample.Packages) journal += encodeJournalPut(package);
  journal += encodeJournalErase(PackageKind::Mod, "Owner-Empty");
  journal += encodeJournalPut(package(PackageKind::Mod, "Owner-Later", "3"));
  // Every line is one line, whatever the names hold.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 5);

  InstallRecord record;
  applyJournal(record, journal);
  // Changed through the same calls as the journal makes, so the order of packages can be compared
  // too.
  InstallRecord expected = sample;
  expected.erase(PackageKind::Mod, "Owner-Empty");
  expected.put(package(PackageKind::Mod, "Owner-Later", "3"));
  expectSame(record, expected);

  // Applying a journal twice changes nothing: a fold cut short before the
  // journal went is harmless.
  applyJournal(record, journal);
  // On the second pass "Owner-Empty" is added at the end and erased from there, and the other puts
  // replace their own slots, so even the order stays.
  expectSame(record, expected);
}

TEST(InstallRecord, JournalLinesCutShortOrDamagedArePassedOver) {
  const std::string put = encodeJournalPut(package(PackageKind::Mod, "Owner-A", "1"));
  const std::string erase = encodeJournalErase(PackageKind::Mod, "Owner-A");
  // `recorded` tells whether "Owner-A" is in the record at the end. Where a whole put is followed
  // by a damaged erase it must still be there; only a complete erase line removes it.
  const struct {
    std::string journal;
    bool recorded;
  } cases[] = {
      {put, true},
      {put.substr(0, put.size() - 1), false},  // the line end never came
      {put + erase.substr(0, erase.size() - 1), true},
      {put + erase.substr(0, 10), true},
      {put + "garbage\n", true},
      {"{\"put\":{\"kind\":\"mod\"}}\n" + put, true},
      {put + "{\"erase\":{\"kind\":\"other\",\"fullName\":\"Owner-A\"}}\n", true},
      {put + "{\"drop\":{}}\n", true},
      {put + erase, false},
      {std::string("\n\n") + put + "\n", true},
  };
  // Each case gets a fresh record, so no package is left over from the one before.
  for (const auto& c : cases) {
    InstallRecord record;
    applyJournal(record, c.journal);
    EXPECT_EQ(record.find(PackageKind::Mod, "Owner-A") != nullptr, c.recorded) << c.journal;
  }
}

}  // namespace
}  // namespace pw
