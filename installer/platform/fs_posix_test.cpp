// File system behaviour particular to POSIX systems: links and modes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "platform/fs.h"
#include "testing/test_temp_dir.h"

namespace pw {
namespace {

using testing::readTestFile;
using testing::TempDir;
using testing::writeTestFile;

// Checks on a real temporary folder what only POSIX can set up: symlinks, FIFOs, permission bits,
// the umask and TMPDIR. Each test builds its entries in its own TempDir, calls the pw functions,
// then looks at what is left on disk. The umask and TMPDIR belong to the whole process, so the
// tests that change them put them back before going on.
TEST(FsPosix, RemoveTreeRemovesLinksNotTheirTargets) {
  TempDir tmp;
  writeTestFile(tmp / "outside/dir/keep.txt", "keep");
  writeTestFile(tmp / "outside/file.txt", "file");
  writeTestFile(tmp / "tree/a.txt", "a");
  ASSERT_EQ(symlink((tmp / "outside/dir").c_str(), (tmp / "tree/dirlink").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "outside/file.txt").c_str(), (tmp / "tree/filelink").c_str()), 0);
  // The target is never made. A removal that followed links would get ENOENT here, take the entry
  // for gone, and then fail to remove the non-empty tree.
  ASSERT_EQ(symlink((tmp / "nowhere").c_str(), (tmp / "tree/dangling").c_str()), 0);
  // Lies outside the tree, so that it outlives the first removal and serves the second.
  ASSERT_EQ(symlink((tmp / "outside").c_str(), (tmp / "toplink").c_str()), 0);

  EXPECT_EQ(entryType(tmp / "tree/dirlink"), EntryType::Symlink);
  EXPECT_TRUE(dirExists(tmp / "tree/dirlink")) << "dirExists follows links";

  ASSERT_TRUE(removeTree(tmp / "tree").has_value());
  EXPECT_FALSE(entryType(tmp / "tree").has_value());
  EXPECT_EQ(readTestFile(tmp / "outside/dir/keep.txt"), "keep");
  EXPECT_EQ(readTestFile(tmp / "outside/file.txt"), "file");

  // A link given as the tree itself goes as a link, also with a "/".
  ASSERT_TRUE(removeTree(tmp.path() + "/toplink/").has_value());
  EXPECT_FALSE(entryType(tmp / "toplink").has_value());
  EXPECT_EQ(readTestFile(tmp / "outside/dir/keep.txt"), "keep");
}

TEST(FsPosix, ListDirEntriesTellsLinksAndOtherEntriesAsThemselves) {
  TempDir tmp;
  writeTestFile(tmp / "outside/file.txt", "a file of some length");
  ASSERT_TRUE(makeDirs(tmp / "tree").has_value());
  ASSERT_EQ(symlink((tmp / "outside").c_str(), (tmp / "tree/dirlink").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "outside/file.txt").c_str(), (tmp / "tree/filelink").c_str()), 0);
  // Following this link would give ENOENT, which listDirEntries takes for an entry gone since the
  // listing, and it would be dropped.
  ASSERT_EQ(symlink((tmp / "nowhere").c_str(), (tmp / "tree/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((tmp / "tree/fifo").c_str(), 0600), 0);
  std::map<std::string, EntryType> types;
  for (const DirEntry& entry : testing::listCheckedEntries(tmp / "tree"))
    types[entry.Name] = entry.Type;
  // The map sorts by name, so the system's listing order does not matter, while a missing or extra
  // entry still fails.
  EXPECT_EQ(types, (std::map<std::string, EntryType>{{"dangling", EntryType::Symlink},
                                                     {"dirlink", EntryType::Symlink},
                                                     {"fifo", EntryType::Other},
                                                     {"filelink", EntryType::Symlink}}));
}

TEST(FsPosix, RemoveTreeTakesFoldersWithoutPermissions) {
  TempDir tmp;
  writeTestFile(tmp / "tree/ro/inner/x.txt", "x");
  writeTestFile(tmp / "tree/closed/y.txt", "y");
  ASSERT_EQ(chmod((tmp / "tree/ro/inner").c_str(), 0555), 0);
  ASSERT_EQ(chmod((tmp / "tree/ro").c_str(), 0555), 0);
  // With mode 0 the folder can't even be opened for listing; removeContents has to add the owner's
  // bits (0 becomes 0700) before openat.
  ASSERT_EQ(chmod((tmp / "tree/closed").c_str(), 0), 0);
  // The root goes through removeTree's own makeDirWritable call, not the one in removeContents:
  // 0500 becomes 0700.
  ASSERT_EQ(chmod((tmp / "tree").c_str(), 0500), 0);
  ASSERT_TRUE(removeTree(tmp / "tree").has_value());
  EXPECT_FALSE(entryType(tmp / "tree").has_value());
}

TEST(FsPosix, CreateUsesModeForNewFilesOnly) {
  TempDir tmp;
  // umask() tells the old mask only by setting a new one, hence the second call that puts it back.
  const mode_t mask = umask(0);
  umask(mask);
  writeTestFile(tmp / "new", "x", 0640);
  struct stat st;
  ASSERT_EQ(stat((tmp / "new").c_str(), &st), 0);
  // A mask of 022 leaves 0640 as it is; 077 would make it 0600.
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);

  ASSERT_EQ(chmod((tmp / "new").c_str(), 0600), 0);
  writeTestFile(tmp / "new", "yy", 0666);
  ASSERT_EQ(stat((tmp / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "an existing file keeps its mode";
  EXPECT_EQ(readTestFile(tmp / "new"), "yy");
}

TEST(FsPosix, EntryTypeOtherAndOpenErrors) {
  TempDir tmp;
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(entryType(tmp / "fifo"), EntryType::Other);

  ASSERT_TRUE(makeDirs(tmp / "dir").has_value());
  Result<File> file = File::create(tmp / "dir", 0666);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().text(), "open " + (tmp / "dir") + ": Is a directory");
}

TEST(FsPosix, TempDirFollowsTmpdir) {
  TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer from getenv; afterwards `old` is only
  // compared with null.
  const std::string saved = old != nullptr ? old : "";
  // The added "/" must be gone from tempDir's answer.
  setenv("TMPDIR", (tmp.path() + "/").c_str(), 1);
  EXPECT_EQ(tempDir(), tmp.path());
  Result<std::string> made = makeTempDir("x-");
  // Restored before the assertion on `made`, since a failing ASSERT leaves the test at once.
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->rfind(tmp.path() + "/x-", 0), 0u) << *made;
}

}  // namespace
}  // namespace pw
