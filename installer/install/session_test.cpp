/*
 * Exercises the start of a run on real temporary folders: which leftover folders are recognised
 * and removed, how the lock keeps a second run out of a game folder, and what happens when a link
 * stands where the program keeps its state. Locks taken here are real ones, so the tests play the
 * live run themselves.
 */
#include "install/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "install/swap.h"
#include "testing/test_temp_dir.h"
#include "util/path.h"

namespace pw {
namespace {

using testing::TempDir;
using testing::writeTestFile;

TEST(Session, OwnTempDirNamesOnly) {
  // 4294967295 is the largest unsigned 32-bit number and has exactly the ten digits allowed.
  for (const char* name : {"pakwright-0", "pakwright-4294967295", "pakwright-bepinex-17"}) {
    EXPECT_TRUE(isOwnTempDirName(name)) << name;
  }
  // The second name has eleven digits, one too many. The others fail on a missing number, a
  // character that is no digit, or a prefix that does not match exactly, letter case included.
  for (const char* name :
       {"pakwright-", "pakwright-12345678901", "pakwright-12a", "pakwright-wine-0-1a2b",
        "pakwright-wine-0-123", "pakwright-test-123", "pakwright-e2e-install-x",
        "pakwright-bepinex-", "pakwright--1", "Pakwright-1", "pakwright-1 ", "xpakwright-1"}) {
    EXPECT_FALSE(isOwnTempDirName(name)) << name;
  }
}

TEST(Session, StaleTempDirsGoLiveOnesAndOthersStay) {
  TempDir tmp;
  // This folder has no lock file at all, which must not protect it: nobody holds the lock, so its
  // run counts as ended.
  writeTestFile(tmp / "pakwright-1/mod.zip", "dead run");
  writeTestFile(tmp / "pakwright-2/lock", "");
  writeTestFile(tmp / "pakwright-bepinex-3/extract/x.dll", "an older version's");
  writeTestFile(tmp / "pakwright-4/mod.zip", "live run");
  writeTestFile(tmp / "pakwright-wine-0-5/drive_c/x", "someone's prefix");
  writeTestFile(tmp / "pakwright-test-6/x", "a test's");
  // The name fits, but this is a file, and only folders may be removed.
  writeTestFile(tmp / "pakwright-7", "a file");
  // `live` has to stay in scope until the checks are done, since the held lock is what marks the
  // folder as in use.
  Result<std::optional<FileLock>> live = FileLock::tryAcquire(tmp / "pakwright-4/lock");
  ASSERT_TRUE(live.has_value() && live->has_value());

  removeStaleTempDirs(nativeFileSystem(), tmp.path());
  std::vector<std::string> names;
  ASSERT_TRUE(listDir(tmp.path(), names).has_value());
  // Sorted because the order of a folder listing is not something to rely on.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"pakwright-4", "pakwright-7", "pakwright-test-6",
                                             "pakwright-wine-0-5"}));
  EXPECT_EQ(testing::readTestFile(tmp / "pakwright-4/mod.zip"), "live run");
}

TEST(Session, OneRunPerGameFolder) {
  TempDir tmp;
  const std::string game = tmp / "gra";
  // The game folder does not exist yet; taking the lock makes the folders it needs.
  auto first = lockGameFolder(nativeFileSystem(), game);
  ASSERT_TRUE(first.has_value() && first->has_value()) << (first ? "" : first.error().text());
  EXPECT_TRUE(dirExists(stateDir(game)));
  auto second = lockGameFolder(nativeFileSystem(), game);
  // A lock held elsewhere is no error: the outer result has a value and the optional inside it is
  // empty.
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  (*first)->release();
  auto third = lockGameFolder(nativeFileSystem(), game);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->has_value());
}

// A link at the program's folder is removed as a link and a real folder
// made; nothing at its target is touched by the run's clean-up.
TEST(Session, ALinkAtTheProgramsFolderIsReplacedByARealFolder) {
  TempDir tmp;
  const std::string game = tmp / "gra";
  const std::string elsewhere = tmp / "gdzie indziej";
  writeTestFile(joinPath({elsewhere, "stage", "new", "x.dll"}), "x");
  writeTestFile(joinPath({elsewhere, "trash-1", "y.dll"}), "y");
  writeTestFile(joinPath({elsewhere, "download", "z.zip"}), "z");
  writeTestFile(joinPath({elsewhere, "installed.json.new"}), "n");
  // Only the parent is made, because the link itself must take the place of the state folder.
  ASSERT_TRUE(makeDirs(joinPath({game, "BepInEx"})).has_value());
  std::error_code error;
  std::filesystem::create_directory_symlink(std::filesystem::u8path(elsewhere),
                                            std::filesystem::u8path(stateDir(game)), error);
  // Creating a link can be refused, for instance on Windows without the needed privilege, and then
  // there is nothing to test.
  if (error) GTEST_SKIP() << "no links here: " << error.message();

  auto lock = lockGameFolder(nativeFileSystem(), game);
  ASSERT_TRUE(lock.has_value() && lock->has_value());
  // Recovery runs after the lock, as in a real run. If the link were still there, its clean-up
  // would reach through it to the files in `elsewhere`.
  ASSERT_TRUE(recoverEarlierRuns(nativeFileSystem(), game).has_value());
  Result<EntryType> type = entryType(stateDir(game));
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(*type, EntryType::Directory);
  for (const char* file :
       {"stage/new/x.dll", "trash-1/y.dll", "download/z.zip", "installed.json.new"}) {
    EXPECT_TRUE(entryType(joinPath({elsewhere, file})).has_value()) << file;
  }
}

}  // namespace
}  // namespace pw
