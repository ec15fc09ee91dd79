/*
 * Checks that the installer and its record on disk agree: when a package counts as unchanged, what
 * a damaged record reads as, and what the next run finds after one that was cut short. The fixture
 * builds zip archives in a temporary folder and uses their paths as download URLs, so a fetch is a
 * file copy. Its install and unchanged helpers each make a fresh Installer, so they share nothing
 * but the disk. The fault tests raise n, the operation at which the file system fails, until a
 * pass ends without a fault, and run recoverSwap on the native file system before they judge what
 * is left.
 */
#include "install/install_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "install/archive_check.h"
#include "install/install.h"
#include "install/swap.h"
#include "platform/sha256.h"
#include "testing/test_faulty_fs.h"
#include "testing/test_mod.h"
#include "testing/test_temp_dir.h"
#include "testing/zip_test_builder.h"
#include "util/ascii.h"
#include "util/path.h"

namespace pw {
namespace {

using testing::FaultyFileSystem;
using testing::readTestFile;
using testing::TempDir;
using testing::testMod;
using testing::writeTestFile;

// Uses EXPECT and not ASSERT, since ASSERT can only leave a function that returns nothing.
std::string sha256Of(const std::string& data) {
  Result<Sha256> hash = Sha256::make();
  EXPECT_TRUE(hash.has_value());
  EXPECT_TRUE(hash->update(data.data(), data.size()).has_value());
  return hash->finishHex().value_or("");
}

class InstallStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(makeDirs(game_).has_value()); }

  // Each URL names an archive file; fetching copies it.
  FetchArchive fetchLocal() {
    // Holds `this`, so the function must not outlive the fixture. The URL is noted before the
    // copy, which lets a test tell a package refused before its download from one refused after
    // it.
    return [this](const std::string& url, const std::string& destPath) -> Status {
      fetched_.push_back(url);
      writeTestFile(destPath, readTestFile(url));
      return {};
    };
  }

  // The archive's file is named after the package, so a second call with the same name overwrites
  // the first archive. A test that needs two versions installs the old one first or builds it
  // under another name.
  Mod archive(const std::string& fullName, const std::vector<ziptest::TestEntry>& entries) {
    const std::string path = tmp_ / ("archives/" + fullName + ".zip");
    writeTestFile(path, ziptest::buildZip(entries));
    return testMod({.FullName = fullName, .Version = "1.0.0", .DownloadURL = path});
  }

  // The Installer is gone when this returns, and with it the run: the record is written whole by
  // then and the journal folded.
  Status install(const Mod& m, FileSystem& fs = nativeFileSystem()) {
    Installer installer(fs, game_, fetchLocal());
    return isLoader(m) ? installer.installBepInEx(m) : installer.installMod(m);
  }

  // A new Installer has only the record on disk to go by, as the next run of the program would.
  bool unchanged(const Mod& m) {
    Installer installer(nativeFileSystem(), game_, fetchLocal());
    return installer.isUnchanged(m, isLoader(m) ? PackageKind::Loader : PackageKind::Mod);
  }

  static bool isLoader(const Mod& m) { return m.FullName.starts_with("BepInEx"); }

  std::string plugin(std::string_view relative) const {
    return joinPath({game_, "BepInEx", "plugins", relative});
  }

  TempDir tmp_;
  // Built from tmp_, which therefore has to be declared before it.
  std::string game_ = tmp_ / "gra";
  std::vector<std::string> fetched_;
};

// What the game and the player do in a package's folders between runs
// does not count as a change; a file of the package gone missing does.
TEST_F(InstallStateTest, APackageIsUnchangedUntilItsEntryDiffersOrOneOfItsFilesIsGone) {
  const Mod m = archive("Owner-Mod", {{"plugins/A.dll", "aaaa"},
                                      {"B.txt", "bb"},
                                      {"patchers/P.dll", "p"},
                                      {"config/Owner.cfg", "cfg"}});
  // The digest that the install is expected to have recorded; the case with capitals compares
  // against it.
  const std::string archiveHash = sha256Of(readTestFile(m.DownloadURL));
  const std::string patchers = joinPath({game_, "BepInEx", "patchers", "Owner-Mod"});
  const std::string config = joinPath({game_, "BepInEx", "config", "Owner.cfg"});
  struct Case {
    // Change alters either the catalogue's entry, through its argument, or the files on the disk.
    // Unchanged is the answer expected afterwards.
    std::string Name;
    std::function<void(Mod&)> Change;
    bool Unchanged;
  } cases[] = {
      {"nothing", [](Mod&) {}, true},
      {"sha256 given, in capitals", [&](Mod& e) { e.Sha256 = asciiUppered(archiveHash); }, true},
      {"another player's file elsewhere", [&](Mod&) { writeTestFile(plugin("Inny/x"), "x"); },
       true},
      {"file rewritten", [&](Mod&) { writeTestFile(plugin("Owner-Mod/B.txt"), "bbb"); }, true},
      {"patcher rewritten",
       [&](Mod&) {
         writeTestFile(joinPath({patchers, "P.dll"}), "pp");
       },
       true},
      {"file touched",
       [&](Mod&) {
         // Moves only the time; the content and size stay as installed.
         std::filesystem::last_write_time(plugin("Owner-Mod/B.txt"),
                                          std::filesystem::file_time_type{});
       },
       true},
      {"file added by the mod",
       [&](Mod&) { writeTestFile(plugin("Owner-Mod/cache/cache.json"), "{}"); }, true},
      {"configuration file deleted", [&](Mod&) { (void)removePath(config); }, true},
      {"version", [](Mod& e) { e.Version = "1.0.1"; }, false},
      {"address", [](Mod& e) { e.DownloadURL += "?v=2"; }, false},
      {"sha256", [](Mod& e) { e.Sha256 = std::string(64, 'a'); }, false},
      {"file deleted", [&](Mod&) { (void)removePath(plugin("Owner-Mod/B.txt")); }, false},
      {"patcher deleted",
       [&](Mod&) {
         (void)removePath(joinPath({patchers, "P.dll"}));
       },
       false},
      {"file replaced by a folder",
       [&](Mod&) {
         (void)removePath(plugin("Owner-Mod/B.txt"));
         // Writing below B.txt makes B.txt a folder. Something does exist at the recorded path
         // then, so only the check of its type tells that the file is gone.
         writeTestFile(plugin("Owner-Mod/B.txt/B.txt"), "bb");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from a new install, which puts back the files the case before it rewrote or
    // deleted. Files that a case added may stay, as they do not count.
    ASSERT_TRUE(install(m).has_value());
    // A copy, so that a changed version, address or digest does not reach the install of the next
    // case.
    Mod now = m;
    c.Change(now);
    EXPECT_EQ(unchanged(now), c.Unchanged);
  }
}

TEST_F(InstallStateTest, ALoaderIsJudgedByTheFilesItWrote) {
  const Mod loader = archive("BepInEx-Pack", {{"Pack/BepInEx/core/Core.dll", "core"},
                                              {"Pack/BepInEx/config/BepInEx.cfg", "cfg"},
                                              {"Pack/winhttp.dll", "w"}});
  writeTestFile(joinPath({game_, "REPO.exe"}), "game");
  ASSERT_TRUE(install(loader).has_value());
  writeTestFile(joinPath({game_, "BepInEx", "config", "mine.cfg"}), "player's");
  writeTestFile(joinPath({game_, "BepInEx", "config", "BepInEx.cfg"}), "player's settings");
  writeTestFile(joinPath({game_, "winhttp.dll"}), "other");
  // Two files of the package now have other content and one file is not its own, yet all it placed
  // are there.
  EXPECT_TRUE(unchanged(loader));
  (void)removePath(joinPath({game_, "BepInEx", "config", "BepInEx.cfg"}));
  // A settings file may go missing without the loader counting as changed, since it is recorded
  // apart from the files that are checked.
  EXPECT_TRUE(unchanged(loader));
  (void)removePath(joinPath({game_, "winhttp.dll"}));
  // winhttp.dll was rewritten above without effect; only its absence counts.
  EXPECT_FALSE(unchanged(loader));
}

TEST_F(InstallStateTest, ADamagedRecordCountsAsEmpty) {
  const Mod m = archive("Owner-Mod", {{"A.dll", "a"}});
  ASSERT_TRUE(install(m).has_value());
  const std::string path = joinPath({stateDir(game_), kInstallRecordName});
  const std::string good = readTestFile(path);
  // In turn an empty file, a record cut off in the middle and well-formed JSON with a format
  // number that is not accepted.
  for (const std::string& text : {std::string(), good.substr(0, good.size() / 2),
                                  std::string("{\"format\":99,\"packages\":[]}")}) {
    writeTestFile(path, text);
    EXPECT_TRUE(loadInstallRecord(nativeFileSystem(), game_).Packages.empty()) << text;
    // The mod's files are all in place; without its entry it still has to be installed again.
    EXPECT_FALSE(unchanged(m));
  }
}

TEST_F(InstallStateTest, ARecordWriteThatFailsAtAnyStepLeavesTheOldRecordOrTheNew) {
  InstallRecord before;
  before.put(
      {PackageKind::Mod, "Owner-A", "1", "u", "", {"BepInEx/plugins/Owner-A"}, {{"a", 1, 2}}, {}});
  // The two records differ by one package, so a mixture of them would equal neither.
  InstallRecord after = before;
  after.put({PackageKind::Mod, "Owner-B", "2", "v", "", {}, {{"b", 3, 4}}, {{"c", "d"}}});
  ASSERT_TRUE(saveInstallRecord(nativeFileSystem(), game_, before).has_value());
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    // Puts the old record back, as the pass before may have left the new one.
    ASSERT_TRUE(saveInstallRecord(nativeFileSystem(), game_, before).has_value());
    FaultyFileSystem faulty(n, FaultyFileSystem::Mode::FromThenOn);
    const bool saved = saveInstallRecord(faulty, game_, after).has_value();
    ASSERT_TRUE(recoverSwap(nativeFileSystem(), game_).has_value());
    const InstallRecord now = loadInstallRecord(nativeFileSystem(), game_);
    // The reported result decides which record must be there: after a failure the old one, not
    // just either. Comparing the encoded text covers every field that is written to the file.
    EXPECT_EQ(encodeInstallRecord(now), encodeInstallRecord(saved ? after : before));
    std::vector<std::string> names;
    ASSERT_TRUE(listDir(stateDir(game_), names).has_value());
    // The new file that a failed write may leave beside the record has to be gone after recovery.
    EXPECT_EQ(names, std::vector<std::string>{std::string(kInstallRecordName)});
    // No fault fired, so n is past the last operation and each one before it has had its turn.
    // Were a save seven operations long, passes 1 to 7 would fail and pass 8 would end the loop.
    if (!faulty.fired()) break;
  }
}

TEST_F(InstallStateTest, AnArchiveUnlikeTheCatalogueSaysInstallsNothing) {
  Mod old = archive("Owner-Mod", {{"A.dll", "old"}});
  ASSERT_TRUE(install(old).has_value());
  const std::string recordBefore = readTestFile(joinPath({stateDir(game_), kInstallRecordName}));
  // Overwrites the archive of the old version, which is installed by now and no longer needed.
  Mod m = archive("Owner-Mod", {{"A.dll", "new!"}});
  m.Version = "2.0.0";
  const std::string data = readTestFile(m.DownloadURL);
  struct Case {
    std::optional<std::uint64_t> Size;
    std::string Sha256;
    std::string Error;
    // Whether the download took place. A wrong size or digest shows only once the archive is
    // there; a digest that is not one, such as "abc", is refused before anything is fetched.
    bool Fetched;
  } cases[] = {
      {data.size() + 1, "",
       "rozmiar archiwum sie nie zgadza: oczekiwano " + std::to_string(data.size() + 1) +
           " B, pobrano " + std::to_string(data.size()) + " B",
       true},
      {std::nullopt, std::string(64, 'F'),
       "suma sha256 archiwum sie nie zgadza: oczekiwano " + std::string(64, 'f') + ", pobrano " +
           sha256Of(data),
       true},
      {std::nullopt, "abc", "nieprawidlowa suma sha256 w liscie modow: \"abc\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Error);
    fetched_.clear();
    m.Size = c.Size;
    m.Sha256 = c.Sha256;
    Status done = install(m);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().text(), c.Error);
    EXPECT_EQ(fetched_.size(), c.Fetched ? 1u : 0u);
    EXPECT_EQ(readTestFile(plugin("Owner-Mod/A.dll")), "old");
    EXPECT_EQ(readTestFile(joinPath({stateDir(game_), kInstallRecordName})), recordBefore);
  }
  m.Size = data.size();
  // The right digest in capitals is accepted, and the record then holds it as the program computes
  // it. The capital F digest above is likewise reported in small letters.
  m.Sha256 = asciiUppered(sha256Of(data));
  ASSERT_TRUE(install(m).has_value());
  EXPECT_EQ(readTestFile(plugin("Owner-Mod/A.dll")), "new!");
  EXPECT_EQ(
      loadInstallRecord(nativeFileSystem(), game_).find(PackageKind::Mod, "Owner-Mod")->Sha256,
      sha256Of(data));
}

TEST_F(InstallStateTest, TheDownloadsDigestIsTrustedOverTheFile) {
  // The digest file written by the download stands for the bytes as they
  // arrived; the install takes it and removes it.
  Mod m = archive("Owner-Mod", {{"A.dll", "a"}});
  // Not computed from the archive, so a check of the file's own bytes would refuse it.
  m.Sha256 = std::string(64, '0');
  Installer installer(nativeFileSystem(), game_,
                      [&](const std::string& url, const std::string& destPath) -> Status {
                        writeTestFile(destPath, readTestFile(url));
                        // The digest file lies beside the download and carries the archive's true
                        // size with the digest the catalogue gives, so both comparisons pass.
                        writeTestFile(archiveDigestPath(destPath),
                                      encodeArchiveDigest({readTestFile(url).size(), m.Sha256}));
                        return {};
                      });
  ASSERT_TRUE(installer.installMod(m).has_value());
  EXPECT_TRUE(installer.isUnchanged(m, PackageKind::Mod));
}

TEST_F(InstallStateTest, RemovingAModTakesItsFolderAndEntryOrLeavesBoth) {
  const Mod a = archive("Owner-A", {{"A.dll", "a"}});
  const Mod b = archive("Owner-B", {{"B.dll", "b"}});
  ASSERT_TRUE(install(a).has_value());
  ASSERT_TRUE(install(b).has_value());
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    FaultyFileSystem faulty(n);
    Status removed;
    {
      // In a scope of its own, so that the run has ended before recovery looks at the folder.
      Installer installer(faulty, game_, fetchLocal());
      removed = installer.removeMod("Owner-A");
    }
    ASSERT_TRUE(recoverSwap(nativeFileSystem(), game_).has_value());
    const InstallRecord record = loadInstallRecord(nativeFileSystem(), game_);
    EXPECT_NE(record.find(PackageKind::Mod, "Owner-B"), nullptr);
    EXPECT_EQ(readTestFile(plugin("Owner-B/B.dll")), "b");
    // A reported failure must have left both the folder and the entry, so the next pass can start
    // without a new install.
    if (!removed) {
      EXPECT_EQ(readTestFile(plugin("Owner-A/A.dll")), "a");
      EXPECT_NE(record.find(PackageKind::Mod, "Owner-A"), nullptr);
      continue;
    }
    EXPECT_FALSE(dirExists(plugin("Owner-A")));
    // When a fault did fire, a reported success vouches for the folder alone; the entry is
    // required to be gone only after a pass without one.
    if (!faulty.fired()) {
      EXPECT_EQ(record.find(PackageKind::Mod, "Owner-A"), nullptr);
      break;
    }
    // A was removed although a fault fired, so it is installed again for the next n.
    ASSERT_TRUE(install(a).has_value());
  }
}

// A run that installs A and B and removes D, its file system failing from
// step n on as if the run were killed there; then the next run. Whatever
// step the run ends at, the next one finds every package either recorded as
// it is in place or to be installed again, and the dropped one either gone
// or still recorded, so that it is removed then.
TEST_F(InstallStateTest, ARunKilledAtAnyStepLeavesARecordTheNextRunTrusts) {
  Mod a = archive("Owner-A", {{"A.dll", "new a"}});
  Mod b = archive("Owner-B", {{"B.dll", "new b"}});
  const Mod d = archive("Owner-D", {{"D.dll", "d"}});
  // Built under another name, since an archive named "Owner-A" would overwrite the one of `a`. The
  // entry gets its real name below, before it is installed.
  const Mod oldA = archive("Owner-A-old", {{"A.dll", "old a"}});
  const std::string journal = joinPath({stateDir(game_), kInstallJournalName});
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(removeTree(game_).has_value());
    ASSERT_TRUE(makeDirs(game_).has_value());
    Mod installedOldA = oldA;
    installedOldA.FullName = "Owner-A";
    {
      Installer first(nativeFileSystem(), game_, fetchLocal());
      ASSERT_TRUE(first.installMod(installedOldA).has_value());
      ASSERT_TRUE(first.installMod(d).has_value());
    }
    // Differs from the 1.0.0 installed above, so the old copy cannot pass for the new one.
    a.Version = "2.0.0";
    FaultyFileSystem faulty(n, FaultyFileSystem::Mode::FromThenOn);
    {
      Installer run(faulty, game_, fetchLocal());
      (void)run.installMod(a);
      (void)run.installMod(b);
      (void)run.removeMod("Owner-D");
    }
    ASSERT_TRUE(recoverSwap(nativeFileSystem(), game_).has_value());

    Installer next(nativeFileSystem(), game_, fetchLocal());
    const InstallRecord& record = next.record();
    // Making the Installer and asking for its record is enough to fold a journal the killed run
    // left.
    EXPECT_FALSE(entryType(journal).has_value()) << "the next run folds the journal";
    EXPECT_EQ(encodeInstallRecord(loadInstallRecord(nativeFileSystem(), game_)),
              encodeInstallRecord(record));
    // Checked in one direction only: a package called unchanged must have the new content, while
    // one that is not will simply be installed again.
    if (next.isUnchanged(a, PackageKind::Mod)) {
      EXPECT_EQ(readTestFile(plugin("Owner-A/A.dll")), "new a");
    }
    if (next.isUnchanged(b, PackageKind::Mod)) {
      EXPECT_EQ(readTestFile(plugin("Owner-B/B.dll")), "new b");
    }
    // A folder left without an entry would never be removed, as no later run would know of it.
    if (dirExists(plugin("Owner-D"))) {
      EXPECT_NE(record.find(PackageKind::Mod, "Owner-D"), nullptr);
    }
    if (!faulty.fired()) {
      EXPECT_TRUE(next.isUnchanged(a, PackageKind::Mod));
      EXPECT_TRUE(next.isUnchanged(b, PackageKind::Mod));
      EXPECT_EQ(record.find(PackageKind::Mod, "Owner-D"), nullptr);
      EXPECT_FALSE(dirExists(plugin("Owner-D")));
      break;
    }
  }
}

// The journal is written as the packages go and the record once: a run
// over many packages writes the record's size a small number of times.
TEST_F(InstallStateTest, TheRecordIsWrittenWholeOnceARun) {
  // Passes everything on to the native file system and counts on the way. A whole write of the
  // record is recognised by the creation of its new file, which saveInstallRecord names. Downloads
  // are not in `written`, because fetchLocal copies past this file system.
  struct CountingFs : FileSystem {
    std::size_t written = 0;
    int recordWrites = 0;
    Result<File> create(const std::string& path, unsigned mode) override {
      if (path.ends_with(kInstallRecordNewName)) ++recordWrites;
      return FileSystem::create(path, mode);
    }
    Status write(File& file, const void* buffer, std::size_t size) override {
      written += size;
      return FileSystem::write(file, buffer, size);
    }
  };
  std::vector<Mod> mods;
  for (int i = 0; i < 20; ++i) mods.push_back(archive("Owner-M" + std::to_string(i), {{"x", "y"}}));
  CountingFs counting;
  {
    Installer run(counting, game_, fetchLocal());
    for (const Mod& m : mods) ASSERT_TRUE(run.installMod(m).has_value());
    // Only the journal so far.
    EXPECT_EQ(counting.recordWrites, 0);
    EXPECT_TRUE(entryType(joinPath({stateDir(game_), kInstallJournalName})).has_value());
  }
  // Leaving the scope ended the run, which folded the journal into the record with a single whole
  // write.
  EXPECT_EQ(counting.recordWrites, 1);
  const std::string record = readTestFile(joinPath({stateDir(game_), kInstallRecordName}));
  EXPECT_FALSE(entryType(joinPath({stateDir(game_), kInstallJournalName})).has_value());
  EXPECT_EQ(loadInstallRecord(nativeFileSystem(), game_).Packages.size(), mods.size());
  // What was written for the record (journal and the whole record, besides
  // the packages' own files of one byte each) is about twice the record.
  EXPECT_LT(counting.written, 3 * record.size());
}

TEST_F(InstallStateTest, APackageOfMetadataOnlyIsUnchangedWhileItsFolderIsThere) {
  const Mod m = archive("Owner-Meta", {{"manifest.json", "{}"}, {"README.md", "r"}});
  ASSERT_TRUE(install(m).has_value());
  EXPECT_TRUE(dirExists(plugin("Owner-Meta")));
  // No file is recorded, so the answer comes from the recorded folder: there it is unchanged, and
  // removed below it is not.
  EXPECT_TRUE(unchanged(m));
  ASSERT_TRUE(removeTree(plugin("Owner-Meta")).has_value());
  EXPECT_FALSE(unchanged(m));
}

TEST_F(InstallStateTest, ARecordedNameThatIsRefusedIsDroppedOnce) {
  InstallRecord record;
  // Saved directly, since an install would refuse the name CON, which Windows keeps for a device.
  record.put({PackageKind::Mod, "CON", "1", "u", "", {}});
  record.put({PackageKind::Mod, "Owner-Kept", "1", "u", "", {}});
  ASSERT_TRUE(saveInstallRecord(nativeFileSystem(), game_, record).has_value());
  {
    Installer run(nativeFileSystem(), game_, fetchLocal());
    Status removed = run.removeMod("CON");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().text(), "nieprawidlowa nazwa paczki: \"CON\"");
  }
  // The removal failed, but the entry is gone, so the next run does not meet the same error again.
  // The other entry is untouched.
  const InstallRecord now = loadInstallRecord(nativeFileSystem(), game_);
  EXPECT_EQ(now.find(PackageKind::Mod, "CON"), nullptr);
  EXPECT_NE(now.find(PackageKind::Mod, "Owner-Kept"), nullptr);
}

TEST(ArchiveDigest, ReadsBackWhatItWritesAndNothingElse) {
  const ArchiveDigest digest{12345, std::string(64, 'c')};
  std::optional<ArchiveDigest> back = decodeArchiveDigest(encodeArchiveDigest(digest));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Bytes, 12345u);
  EXPECT_EQ(back->Sha256, digest.Sha256);
  // In turn: nothing, a character after the end of the line, a digest with a letter that is not
  // hexadecimal, a negative size, and a line without its newline.
  for (const std::string& text :
       {std::string(), std::string(64, 'c') + " 12\n" + "x", std::string(64, 'g') + " 1\n",
        std::string(64, 'c') + " -1\n", std::string(64, 'c') + " 1"}) {
    EXPECT_FALSE(decodeArchiveDigest(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace pw
