// File system behaviour particular to Windows: attributes, long paths,
// links. Runs under Wine here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/win32.h"
#include "testing/test_temp_dir.h"
#include "util/path.h"

namespace pw {
namespace {

using testing::readTestFile;
using testing::TempDir;
using testing::writeTestFile;

// The path goes to the API without apiPath, so this helper suits short paths only. A link gives
// its own attributes, and a missing path gives INVALID_FILE_ATTRIBUTES.
DWORD attributesOf(const std::string& path) { return GetFileAttributesW(win::widen(path).c_str()); }

TEST(FsWindows, PathsBeyondMaxPathWithPolishLetters) {
  TempDir tmp;
  // The length is measured in UTF-16 units because MAX_PATH counts those: each folder name here is
  // 17 units but 26 bytes of UTF-8.
  std::string deep = tmp.path();
  while (win::widen(deep).size() < 300) deep = joinPath({deep, "zażółć gęślą jaźń"});
  ASSERT_GT(win::widen(deep).size(), 260u);
  ASSERT_TRUE(makeDirs(deep).has_value());
  EXPECT_TRUE(dirExists(deep));
  EXPECT_EQ(entryType(deep), EntryType::Directory);

  const std::string file = joinPath({deep, "Pchnąć w tę łódź jeża.txt"});
  writeTestFile(file, "treść");
  EXPECT_EQ(readTestFile(file), "treść");
  EXPECT_EQ(entryType(file), EntryType::File);
  std::vector<std::string> names;
  ASSERT_TRUE(listDir(deep, names).has_value());
  EXPECT_EQ(names, std::vector<std::string>{"Pchnąć w tę łódź jeża.txt"});

  // Mode 0444 lacks the 0200 bit, so the new file is read-only, and the removal below has to clear
  // that attribute through a long path too.
  Result<File> readOnly = File::create(joinPath({deep, "ro.txt"}), 0444);
  ASSERT_TRUE(readOnly.has_value());
  readOnly->close();
  // Removal starts at the topmost folder the loop made and passes the length limit on its way
  // down, as removeEntry converts each path it builds.
  ASSERT_TRUE(removeTree(joinPath({tmp.path(), "zażółć gęślą jaźń"})).has_value());
  EXPECT_FALSE(dirExists(joinPath({tmp.path(), "zażółć gęślą jaźń"})));
}

TEST(FsWindows, CreateGivesNewFilesReadOnlyByModeAndKeepsAttributesOfExisting) {
  TempDir tmp;
  writeTestFile(tmp / "ro.txt", "x", 0444);
  EXPECT_TRUE(attributesOf(tmp / "ro.txt") & FILE_ATTRIBUTE_READONLY);
  Result<File> again = File::create(tmp / "ro.txt", 0666);
  ASSERT_FALSE(again.has_value()) << "a read-only file cannot be opened for writing";
  // rfind from position 0 is a "starts with" check; the system's message after the prefix is left
  // out of the comparison.
  EXPECT_EQ(again.error().text().rfind("open " + (tmp / "ro.txt") + ": ", 0), 0u);
  EXPECT_EQ(readTestFile(tmp / "ro.txt"), "x") << "and is not truncated";

  writeTestFile(tmp / "rw.txt", "x", 0644);
  EXPECT_FALSE(attributesOf(tmp / "rw.txt") & FILE_ATTRIBUTE_READONLY);

  writeTestFile(tmp / "hidden.txt", "long content");
  ASSERT_TRUE(SetFileAttributesW(win::widen(tmp / "hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  // The new text is shorter than the old on purpose: without the truncation the file would read
  // "newg content". Mode 0444 must have no effect, since the file already exists.
  writeTestFile(tmp / "hidden.txt", "new", 0444);
  EXPECT_EQ(readTestFile(tmp / "hidden.txt"), "new");
  const DWORD attributes = attributesOf(tmp / "hidden.txt");
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_READONLY);
}

TEST(FsWindows, RemoveTreeClearsReadOnlyFilesAndFolders) {
  TempDir tmp;
  writeTestFile(tmp / "tree\\sub\\ro.txt", "r", 0444);
  writeTestFile(tmp / "tree\\top.txt", "t", 0444);
  // RemoveDirectoryW refuses a read-only folder, so removeEntry must clear the attribute on
  // folders as well as on files.
  ASSERT_TRUE(SetFileAttributesW(win::widen(tmp / "tree\\sub").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(removeTree(tmp / "tree").has_value());
  EXPECT_EQ(attributesOf(tmp / "tree"), INVALID_FILE_ATTRIBUTES);
}

TEST(FsWindows, RemoveTreeRemovesLinksNotTheirTargets) {
  TempDir tmp;
  writeTestFile(tmp / "outside\\dir\\keep.txt", "keep");
  writeTestFile(tmp / "outside\\file.txt", "file");
  ASSERT_TRUE(makeDirs(tmp / "tree").has_value());
  // With this flag, Windows in developer mode lets an ordinary user create links.
  const DWORD unprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!CreateSymbolicLinkW(win::widen(tmp / "tree\\dirlink").c_str(),
                           win::widen(tmp / "outside\\dir").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged) ||
      !CreateSymbolicLinkW(win::widen(tmp / "tree\\filelink").c_str(),
                           win::widen(tmp / "outside\\file.txt").c_str(), unprivileged)) {
    GTEST_SKIP() << "no symbolic links here: " << win::errorMessage(GetLastError());
  }
  // Wine reports success without making a link.
  if (attributesOf(tmp / "tree\\dirlink") == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "CreateSymbolicLinkW made no link";
  Result<EntryType> type = entryType(tmp / "tree\\dirlink");
  ASSERT_TRUE(type.has_value()) << type.error().text();
  EXPECT_EQ(*type, EntryType::Symlink);
  // The listing takes the reparse tag from its own find data, while entryType looks it up
  // separately, so both routes are checked.
  for (const DirEntry& entry : testing::listCheckedEntries(tmp / "tree"))
    EXPECT_EQ(entry.Type, EntryType::Symlink) << entry.Name;
  // dirExists follows the link to its target, unlike entryType above.
  EXPECT_TRUE(dirExists(tmp / "tree\\dirlink"));
  ASSERT_TRUE(removeTree(tmp / "tree").has_value());
  EXPECT_FALSE(dirExists(tmp / "tree"));
  EXPECT_EQ(readTestFile(tmp / "outside\\dir\\keep.txt"), "keep");
  EXPECT_EQ(readTestFile(tmp / "outside\\file.txt"), "file");
}

TEST(FsWindows, TrailingDotKeepsItsUsualReadingAtAnyLength) {
  TempDir tmp;
  ASSERT_TRUE(makeDirs(tmp / "R.E.P.O").has_value());
  // Windows drops a trailing dot from an ordinary path, so this names the folder made above.
  EXPECT_TRUE(dirExists(tmp.path() + "\\R.E.P.O."));

  std::string deep = tmp.path();
  while (win::widen(deep).size() < 280) deep = joinPath({deep, "gęśla"});
  ASSERT_TRUE(makeDirs(deep + "\\R.E.P.O").has_value());
  // The "\\?\" form turns that clean-up off, so apiPath has to resolve the path before it adds the
  // prefix.
  EXPECT_TRUE(dirExists(deep + "\\R.E.P.O."));
  // The folder "x" was never made: ".." is resolved in the text alone, and forward slashes are
  // accepted.
  EXPECT_TRUE(dirExists(deep + "/x/../R.E.P.O"));
}

TEST(FsWindows, TempDirHasNoTrailingSeparator) {
  const std::string dir = tempDir();
  // This must stop the test, as back() on an empty string is undefined.
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '\\');
  EXPECT_TRUE(dirExists(dir));
}

}  // namespace
}  // namespace pw
