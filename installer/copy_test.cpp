/*
 * Runs copyDir and copyFile against real files, each test in a TempDir of its own, and checks what
 * arrives in the target. A test lays out its sources, runs one or more copies and reads the result
 * back, either file by file or as a whole tree through treeOf, where a stray entry shows as well
 * as a missing one. Where a copy must pass an error on unchanged, the test provokes the same
 * failure directly through the file functions and compares the two texts.
 */
#include "copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fs.h"
#include "path.h"
#include "test_temp_dir.h"

#ifdef _WIN32
#include "win32.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pw {
namespace {

using testing::readTestFile;
using testing::TempDir;
using testing::writeTestFile;

// The walk compares these byte for byte, so "readme.md" and "Readme.md" count as ordinary files.
const std::set<std::string> kMetadata = {"icon.png", "manifest.json", "README.md", "CHANGELOG.md"};

// Every path under `root`, relative, with "/" and a trailing "/" on
// folders, sorted.
std::vector<std::string> treeOf(const std::string& root, const std::string& relative = "") {
  std::vector<std::string> out;
  std::vector<std::string> names;
  // A folder that cannot be listed yields a marker entry, so it can't be mistaken for an empty one
  // in a comparison.
  if (!listDir(relative.empty() ? root : joinPath({root, relative}), names))
    return {"<unlistable>"};
  // Sorting is done level by level, so a folder's contents follow it directly, ahead of its next
  // sibling.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string child = relative.empty() ? name : relative + "/" + name;
    if (dirExists(joinPath({root, child}))) {
      out.push_back(child + "/");
      // The recursion is handed `child`, so its results are already relative to `root` and need no
      // prefix.
      for (const std::string& below : treeOf(root, child)) out.push_back(below);
    } else {
      out.push_back(child);
    }
  }
  return out;
}

bool isReadOnly(const std::string& path) {
#ifdef _WIN32
  return (GetFileAttributesW(win::widen(path).c_str()) & FILE_ATTRIBUTE_READONLY) != 0;
#else
  struct stat st;
  // Only the owner's write bit (0200) counts: a umask of 022 turns mode 0666 into 0644, which is
  // still writable here.
  return stat(path.c_str(), &st) == 0 && (st.st_mode & 0200) == 0;
#endif
}

// The walk looks at the skip list only for entries that are not folders, so a folder named
// "icon.png" is copied while the file "icon.png" inside it is left out.
TEST(CopyDir, LeavesOutMetadataFilesAtAnyDepthButNotFolders) {
  TempDir tmp;
  const std::string src = tmp / "src";
  // Names differing in case alone lie in folders of their own, since
  // Windows takes them for one name.
  writeTestFile(src + "/README.md", "r");
  writeTestFile(src + "/lower/readme.md", "lower");
  writeTestFile(src + "/mixed/Readme.md", "mixed");
  writeTestFile(src + "/manifest.json", "{}");
  writeTestFile(src + "/plugins/CHANGELOG.md", "c");
  writeTestFile(src + "/plugins/x.dll", "dll");
  writeTestFile(src + "/icon.png/inner.txt", "in a folder named like metadata");
  writeTestFile(src + "/icon.png/icon.png", "skipped inside it");
  ASSERT_TRUE(copyDir(src, tmp / "dst", kMetadata).has_value());
  EXPECT_EQ(treeOf(tmp / "dst"), (std::vector<std::string>{
                                     "icon.png/", "icon.png/inner.txt", "lower/", "lower/readme.md",
                                     "mixed/", "mixed/Readme.md", "plugins/", "plugins/x.dll"}));
  EXPECT_EQ(readTestFile(tmp / "dst/plugins/x.dll"), "dll");
  EXPECT_EQ(readTestFile(tmp / "dst/lower/readme.md"), "lower");
}

// The walk never makes the target for the source folder itself. It comes into being as the parent
// of a copied file or of a subfolder, so an empty source, or one with nothing but metadata, leaves
// no trace.
TEST(CopyDir, MakesTargetOnlyWhenSomethingIsMade) {
  TempDir tmp;
  ASSERT_TRUE(makeDirs(tmp / "empty").has_value());
  ASSERT_TRUE(copyDir(tmp / "empty", tmp / "dst1", kMetadata).has_value());
  EXPECT_FALSE(dirExists(tmp / "dst1"));

  writeTestFile(tmp / "onlymeta/README.md", "r");
  ASSERT_TRUE(copyDir(tmp / "onlymeta", tmp / "dst2", kMetadata).has_value());
  EXPECT_FALSE(dirExists(tmp / "dst2"));

  // An empty subfolder is enough to make the target, including the missing levels "dst3" and
  // "deeper" above it.
  ASSERT_TRUE(makeDirs(tmp / "onefolder/x").has_value());
  ASSERT_TRUE(copyDir(tmp / "onefolder", tmp / "dst3/deeper", kMetadata).has_value());
  EXPECT_TRUE(dirExists(tmp / "dst3/deeper/x"));
}

TEST(CopyDir, MergesOverwritingFilesAndKeepingTheRest) {
  TempDir tmp;
  writeTestFile(tmp / "src/a.txt", "new");
  writeTestFile(tmp / "src/sub/b.txt", "new b");
  // Longer than its replacement on purpose: without truncation the file would end up as "new and
  // much longer".
  writeTestFile(tmp / "dst/a.txt", "old and much longer");
  writeTestFile(tmp / "dst/keep.txt", "keep");
  writeTestFile(tmp / "dst/sub/keep2.txt", "keep2");
  ASSERT_TRUE(copyDir(tmp / "src", tmp / "dst", kMetadata).has_value());
  EXPECT_EQ(readTestFile(tmp / "dst/a.txt"), "new");
  EXPECT_EQ(readTestFile(tmp / "dst/sub/b.txt"), "new b");
  EXPECT_EQ(readTestFile(tmp / "dst/keep.txt"), "keep");
  EXPECT_EQ(readTestFile(tmp / "dst/sub/keep2.txt"), "keep2");
}

// A folder in the way of the file C.txt stops the walk there, which shows
// the order: B (with its contents) before C.txt before a.
TEST(CopyDir, WalksInByteOrderAndStopsAtTheFirstErrorUnchanged) {
  TempDir tmp;
  writeTestFile(tmp / "src/B/inner.txt", "b");
  writeTestFile(tmp / "src/C.txt", "c");
  writeTestFile(tmp / "src/a", "a");
  // In UTF-8 this name starts with byte 0xC5, above "a" (0x61) when bytes compare as unsigned.
  // Compared as signed it would be negative, come first and turn up in the target.
  writeTestFile(tmp / "src/ż", "after a too");
  ASSERT_TRUE(makeDirs(tmp / "dst/C.txt").has_value());

  // Opening the blocked path directly gives the very error the walk should meet, so equal texts
  // show that copyDir puts no prefix of its own in front.
  Result<File> expected = File::create(tmp / "dst/C.txt", 0666);
  ASSERT_FALSE(expected.has_value());
  Status copied = copyDir(tmp / "src", tmp / "dst", kMetadata);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().text(), expected.error().text());
  EXPECT_EQ(treeOf(tmp / "dst"), (std::vector<std::string>{"B/", "B/inner.txt", "C.txt/"}));
}

// Here the obstacle is met while making a folder rather than opening a file: makeDirs fails on "d"
// and the walk returns before it reaches "e.txt".
TEST(CopyDir, FolderBlockedByAFileStopsTheWalk) {
  TempDir tmp;
  writeTestFile(tmp / "src/d/x.txt", "x");
  writeTestFile(tmp / "src/e.txt", "e");
  writeTestFile(tmp / "dst/d", "a file where the folder goes");
  Status copied = copyDir(tmp / "src", tmp / "dst", kMetadata);
  ASSERT_FALSE(copied.has_value());
  EXPECT_NE(copied.error().text().find(joinPath({tmp / "dst", "d"})), std::string::npos)
      << copied.error().text();
  // rfind with position 0 matches only at the very start, so this asks whether the text begins
  // with "<error", the sign that the file could not be read.
  EXPECT_EQ(readTestFile(tmp / "dst/e.txt").rfind("<error", 0), 0u) << "e.txt comes after d";
}

// The walk asks for the source's entry type before it touches the target, so the error is that of
// entryType and no target folder appears.
TEST(CopyDir, MissingSourceGivesItsOwnNotFoundError) {
  TempDir tmp;
  Status copied = copyDir(tmp / "missing", tmp / "dst", kMetadata);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().text(), entryType(tmp / "missing").error().text());
  EXPECT_FALSE(dirExists(tmp / "dst"));
}

TEST(CopyFile, CopiesOnlyTheBytesInBlocks) {
  TempDir tmp;
  // Three full copy blocks of 128 KiB and 17 bytes more, 393233 in all, so the end of the file
  // doesn't fall on a block boundary.
  std::string content(3 * 128 * 1024 + 17, '\0');
  // With i * 31 alone the pattern would repeat every 256 bytes and all blocks would look alike.
  // Adding i / 97 shifts it by 1351 or 1352 from one block to the next, so a swapped or repeated
  // block shows.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + i / 97);
  // The source is read-only (0444) to show that its mode does not travel with the bytes.
  writeTestFile(tmp / "src.bin", content, 0444);
  ASSERT_TRUE(copyFile(tmp / "src.bin", tmp / "a/b/dst.bin").has_value());
  EXPECT_EQ(readTestFile(tmp / "a/b/dst.bin"), content);
  EXPECT_TRUE(isReadOnly(tmp / "src.bin"));
  EXPECT_FALSE(isReadOnly(tmp / "a/b/dst.bin")) << "a new target is never read-only";

  writeTestFile(tmp / "empty", "");
  // An empty source over a filled target: the first read already gives 0 bytes, so the result
  // rests on the target being truncated when it is opened.
  ASSERT_TRUE(copyFile(tmp / "empty", tmp / "a/b/dst.bin").has_value());
  EXPECT_EQ(readTestFile(tmp / "a/b/dst.bin"), "");
}

// The source is opened before the target is created. In the opposite order a missing source would
// already have emptied "dst".
TEST(CopyFile, MissingSourceLeavesTargetUntouched) {
  TempDir tmp;
  writeTestFile(tmp / "dst", "old");
  Status copied = copyFile(tmp / "missing", tmp / "dst");
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().text(), File::openRead(tmp / "missing").error().text());
  EXPECT_EQ(readTestFile(tmp / "dst"), "old");
}

#ifndef _WIN32
// Files the kernel will not copy (procfs claims they are empty) arrive
// whole all the same.
TEST(CopyFile, FilesTheKernelWillNotCopyArriveWhole) {
  TempDir tmp;
  // The copy loop ends when a read gives 0 bytes and never relies on a stated size, which is what
  // carries such a file over whole.
  ASSERT_TRUE(copyFile("/proc/self/status", tmp / "status").has_value());
  const std::string copied = readTestFile(tmp / "status");
  EXPECT_TRUE(copied.starts_with("Name:")) << copied;
  EXPECT_NE(copied.find("\nPid:"), std::string::npos) << copied;
}

TEST(CopyDir, LinksAreNeverEntered) {
  TempDir tmp;
  writeTestFile(tmp / "outside/secret.txt", "s");
  writeTestFile(tmp / "src/a.txt", "a");
  ASSERT_EQ(symlink((tmp / "outside").c_str(), (tmp / "src/b-link").c_str()), 0);
  // This link is skipped by its name: a link is not a folder to the walk, so the skip list applies
  // to it. It sorts before "a.txt", so an error here would have kept that file from being copied.
  ASSERT_EQ(symlink((tmp / "outside").c_str(), (tmp / "src/README.md").c_str()), 0);
  // The link is copied as a file, so reading it as one fails: nothing of
  // what it points to reaches the target.
  Status copied = copyDir(tmp / "src", tmp / "dst", kMetadata);
  EXPECT_FALSE(copied.has_value());
  EXPECT_FALSE(dirExists(tmp / "dst/b-link"));
  // "a.txt" sorts before "b-link", so it has arrived by the time the link stops the walk.
  EXPECT_EQ(readTestFile(tmp / "dst/a.txt"), "a");
  EXPECT_FALSE(entryType(tmp / "dst/b-link/secret.txt").has_value());
}
#endif

}  // namespace
}  // namespace pw
