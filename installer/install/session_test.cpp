#include "install/session.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "install/swap.h"
#include "testing/test_temp_dir.h"
#include "util/path.h"

namespace pw {
namespace {

using testing::TempDir;
using testing::writeTestFile;

TEST(Session, OwnTempDirNamesOnly) {
  for (const char* name : {"pakwright-0", "pakwright-4294967295", "pakwright-bepinex-17"}) {
    EXPECT_TRUE(isOwnTempDirName(name)) << name;
  }
  for (const char* name :
       {"pakwright-", "pakwright-12345678901", "pakwright-12a", "pakwright-wine-0-1a2b",
        "pakwright-wine-0-123", "pakwright-test-123", "pakwright-e2e-install-x",
        "pakwright-bepinex-", "pakwright--1", "Pakwright-1", "pakwright-1 ", "xpakwright-1"}) {
    EXPECT_FALSE(isOwnTempDirName(name)) << name;
  }
}

TEST(Session, StaleTempDirsGoLiveOnesAndOthersStay) {
  TempDir tmp;
  writeTestFile(tmp / "pakwright-1/mod.zip", "dead run");
  writeTestFile(tmp / "pakwright-2/lock", "");
  writeTestFile(tmp / "pakwright-bepinex-3/extract/x.dll", "an older version's");
  writeTestFile(tmp / "pakwright-4/mod.zip", "live run");
  writeTestFile(tmp / "pakwright-wine-0-5/drive_c/x", "someone's prefix");
  writeTestFile(tmp / "pakwright-test-6/x", "a test's");
  writeTestFile(tmp / "pakwright-7", "a file");
  Result<std::optional<FileLock>> live = FileLock::tryAcquire(tmp / "pakwright-4/lock");
  ASSERT_TRUE(live.has_value() && live->has_value());

  removeStaleTempDirs(nativeFileSystem(), tmp.path());
  std::vector<std::string> names;
  ASSERT_TRUE(listDir(tmp.path(), names).has_value());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"pakwright-4", "pakwright-7", "pakwright-test-6",
                                             "pakwright-wine-0-5"}));
  EXPECT_EQ(testing::readTestFile(tmp / "pakwright-4/mod.zip"), "live run");
}

TEST(Session, OneRunPerGameFolder) {
  TempDir tmp;
  const std::string game = tmp / "gra";
  auto first = lockGameFolder(nativeFileSystem(), game);
  ASSERT_TRUE(first.has_value() && first->has_value()) << (first ? "" : first.error().text());
  EXPECT_TRUE(dirExists(stateDir(game)));
  auto second = lockGameFolder(nativeFileSystem(), game);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  (*first)->release();
  auto third = lockGameFolder(nativeFileSystem(), game);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->has_value());
}

}  // namespace
}  // namespace pw
