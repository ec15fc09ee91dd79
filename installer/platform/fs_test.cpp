// File system behaviour that is the same on every platform.
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testing/test_temp_dir.h"
#include "util/path.h"

namespace pw {
namespace {

using testing::listCheckedEntries;
using testing::readTestFile;
using testing::TempDir;
using testing::writeTestFile;

// Runs the free functions and File on real folders and checks what must hold on every platform.
// Most tests build their entries in a TempDir of their own; the one for makeTempDir works in the
// system's folder and removes what it made. Error texts are compared only up to "<operation>
// <path>: ", because the system's message after it differs between platforms. Listings come in the
// system's order, so they are sorted or searched by name before they are compared.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(Fs, MakeTempDirMakesFreshFoldersNamedByPrefixAndNumber) {
  const std::string prefix = joinPath({tempDir(), "pakwright-fstest-"});
  std::vector<std::string> made;
  for (int i = 0; i < 20; ++i) {
    Result<std::string> dir = makeTempDir("pakwright-fstest-");
    ASSERT_TRUE(dir.has_value()) << dir.error().text();
    made.push_back(*dir);
    EXPECT_TRUE(dirExists(*dir));
    ASSERT_TRUE(startsWith(*dir, prefix)) << *dir;
    const std::string digits = dir->substr(prefix.size());
    ASSERT_FALSE(digits.empty());
    // The largest 32-bit number, 4294967295, has ten digits.
    EXPECT_LE(digits.size(), 10u);
    EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), [](char c) {
      return c >= '0' && c <= '9';
    })) << digits;
    // Plain decimal has no leading zeros, so "0" is the only name part that may begin with one.
    EXPECT_TRUE(digits == "0" || digits[0] != '0') << digits;
    // Ten digits can still say up to 9999999999, so the length check alone does not prove the
    // range.
    EXPECT_LE(std::stoull(digits), UINT32_MAX);
  }
  std::vector<std::string> sorted = made;
  std::sort(sorted.begin(), sorted.end());
  // std::unique only sees neighbours that are equal, which is why the copy is sorted first; it
  // returns the end when nothing was dropped.
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "a name came twice";
  for (const std::string& dir : made) EXPECT_TRUE(removeTree(dir).has_value());
}

TEST(Fs, FileWriteReadAndTruncate) {
  TempDir tmp;
  const std::string path = tmp / "data.bin";
  std::string content(300'000, '\0');
  // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern so that blocks differ. Byte 0
  // is 0 but byte 4096 is 28672 + 16, which is 16 modulo 256, so a lost or repeated buffer shows
  // up.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  writeTestFile(path, content);
  EXPECT_EQ(readTestFile(path), content);

  // Reading in small pieces ends with 0 at the end of the file.
  Result<File> in = File::openRead(path);
  ASSERT_TRUE(in.has_value());
  std::string back;
  char buffer[4096];
  for (;;) {
    Result<std::size_t> n = in->read(buffer, sizeof buffer);
    ASSERT_TRUE(n.has_value()) << n.error().text();
    if (*n == 0) break;
    // Only *n bytes are valid: a read may return less than asked, and 300,000 is no multiple of
    // 4096.
    back.append(buffer, *n);
  }
  EXPECT_EQ(back, content);
  EXPECT_EQ(in->size(), content.size());
  char at[5];
  // The loop above left the handle at the end of the file, so this shows that readAt goes by its
  // offset and not by the position of read().
  Result<std::size_t> n = in->readAt(123'456, at, sizeof at);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(at, *n), content.substr(123'456, 5));
  // Five bytes are asked for where two are left; the short count is a success, not an error.
  n = in->readAt(content.size() - 2, at, sizeof at);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(at, *n), content.substr(content.size() - 2));
  // Past the end readAt gives 0 as well, without an error.
  n = in->readAt(content.size() + 10, at, sizeof at);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0u);
  in->close();
  EXPECT_FALSE(in->isOpen());

  // Creating an existing file truncates it; the handle can read what it wrote.
  Result<File> again = File::create(path, 0666);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->writeAll("xy", 2).has_value());
  File moved = std::move(*again);
  EXPECT_TRUE(moved.isOpen());
  // Looks at the moved-from object on purpose: the move has to leave it closed, or both
  // destructors would close the same handle.
  EXPECT_FALSE(again->isOpen());
  moved.close();
  // Just two bytes are left of the former 300,000, which proves the truncation.
  EXPECT_EQ(readTestFile(path), "xy");
}

TEST(Fs, RenameMovesFilesAndFoldersButNeverReplaces) {
  TempDir tmp;
  writeTestFile(tmp / "a/inner.txt", "inner");
  writeTestFile(tmp / "file.txt", "file");
  writeTestFile(tmp / "taken.txt", "taken");

  // A folder moves with its contents, not only when it is empty.
  ASSERT_TRUE(renamePath(tmp / "a", tmp / "b").has_value());
  EXPECT_EQ(readTestFile(tmp / "b/inner.txt"), "inner");
  EXPECT_FALSE(entryType(tmp / "a").has_value());

  // A plain POSIX rename would silently replace the target. Both files are read afterwards, as a
  // refused move must change neither.
  Status replaced = renamePath(tmp / "file.txt", tmp / "taken.txt");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_TRUE(startsWith(replaced.error().text(), "rename " + (tmp / "file.txt") + ": "));
  EXPECT_EQ(readTestFile(tmp / "file.txt"), "file");
  EXPECT_EQ(readTestFile(tmp / "taken.txt"), "taken");
  EXPECT_FALSE(renamePath(tmp / "file.txt", tmp / "b").has_value()) << "onto a folder";
  EXPECT_FALSE(renamePath(tmp / "missing", tmp / "c").has_value());
}

TEST(Fs, RemovePathTakesOneFileOrEmptyFolder) {
  TempDir tmp;
  // Windows refuses to delete a read-only file as it stands, while POSIX looks at the permissions
  // of the folder around it; removePath has to succeed on both.
  writeTestFile(tmp / "ro.txt", "r", 0444);
  writeTestFile(tmp / "full/x", "x");
  ASSERT_TRUE(makeDirs(tmp / "empty").has_value());

  EXPECT_TRUE(removePath(tmp / "ro.txt").has_value());
  EXPECT_TRUE(removePath(tmp / "empty").has_value());
  EXPECT_TRUE(removePath(tmp / "missing").has_value());
  // A folder with contents is an error here; taking it with everything inside is left to
  // removeTree.
  EXPECT_FALSE(removePath(tmp / "full").has_value());
  EXPECT_EQ(readTestFile(tmp / "full/x"), "x");
  std::vector<std::string> names;
  ASSERT_TRUE(listDir(tmp.path(), names).has_value());
  // One listing confirms that the file and the empty folder are really gone and nothing else is.
  EXPECT_EQ(names, std::vector<std::string>{"full"});
}

TEST(Fs, ErrorsNameTheOperationAndPath) {
  TempDir tmp;
  const std::string missing = tmp / "missing";
  Result<File> in = File::openRead(missing);
  ASSERT_FALSE(in.has_value());
  EXPECT_TRUE(startsWith(in.error().text(), "open " + missing + ": ")) << in.error().text();
  // Something has to follow the prefix, so an empty system message would fail here.
  EXPECT_GT(in.error().text().size(), ("open " + missing + ": ").size());

  // The failure comes from opening the file, so the text says "open" and not the name of readFile.
  Result<std::string> content = readFile(missing);
  ASSERT_FALSE(content.has_value());
  EXPECT_TRUE(startsWith(content.error().text(), "open " + missing + ": "));

  // create makes a missing file but not its missing parent folder.
  Result<File> out = File::create(tmp / "missing/file", 0666);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(startsWith(out.error().text(), "open " + (tmp / "missing/file") + ": "));

  std::vector<std::string> names;
  EXPECT_FALSE(listDir(missing, names).has_value());
  EXPECT_FALSE(entryType(missing).has_value());
  EXPECT_FALSE(freeSpace(missing).has_value());
}

TEST(Fs, FreeSpaceOfAFolder) {
  TempDir tmp;
  Result<std::uint64_t> free = freeSpace(tmp.path());
  ASSERT_TRUE(free.has_value()) << free.error().text();
  // The amount depends on the machine, so only zero can be ruled out.
  EXPECT_GT(*free, 0u);
}

TEST(Fs, ListDirAppendsNamesWithoutDots) {
  TempDir tmp;
  writeTestFile(tmp / "b.txt", "b");
  writeTestFile(tmp / "A/inner.txt", "a");
  writeTestFile(tmp / "zażółć.txt", "z");
  // An entry from before the call shows that listDir appends and does not clear the vector.
  std::vector<std::string> names = {"kept"};
  ASSERT_TRUE(listDir(tmp.path(), names).has_value());
  std::sort(names.begin(), names.end());
  // The order is by bytes: "A" comes before the small letters, and the UTF-8 lead byte of "ż"
  // after them. inner.txt is absent because listing does not go into subfolders.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b.txt", "kept", "zażółć.txt"}));

  std::vector<std::string> none;
  ASSERT_TRUE(listDir(tmp / "A", none).has_value());
  EXPECT_EQ(none, std::vector<std::string>{"inner.txt"});
}

// The entry of `entries` named `name`, or null.
const DirEntry* named(const std::vector<DirEntry>& entries, std::string_view name) {
  auto found = std::find_if(entries.begin(), entries.end(),
                            [&](const DirEntry& e) { return e.Name == name; });
  // Points into `entries`, so it holds only until that vector changes or goes away.
  return found == entries.end() ? nullptr : &*found;
}

TEST(Fs, ListDirEntriesTellsEachEntrysTypeSizeAndTime) {
  TempDir tmp;
  std::string deep = tmp / "deep";  // longer than Windows' ordinary paths
  while (deep.size() < 300) deep = joinPath({deep, "gęśla jaźń"});
  const struct {
    std::string Name;
    std::string Content;
    unsigned Mode;
  } files[] = {{"empty", "", 0666},
               {"big.bin", std::string(70'000, 'x'), 0666},
               {"zażółć.txt", "z", 0666},
               {"read-only.cfg", "ro", 0444}};
  // `deep` comes first so that its topmost folder already exists when tmp is listed: four files,
  // "sub" and "deep" make 6, against 5 inside `deep`.
  for (const std::string& dir : {deep, tmp.path()}) {
    SCOPED_TRACE(dir);
    for (const auto& f : files) writeTestFile(joinPath({dir, f.Name}), f.Content, f.Mode);
    writeTestFile(joinPath({dir, "sub", "inner.txt"}), "inner");
    std::vector<DirEntry> entries = listCheckedEntries(dir);
    EXPECT_EQ(entries.size(), tmp.path() == dir ? 6u : 5u);  // tmp also holds "deep"
    for (const auto& f : files) {
      const DirEntry* entry = named(entries, f.Name);
      // Has to be an ASSERT, as the next lines go through the pointer.
      ASSERT_NE(entry, nullptr) << f.Name;
      EXPECT_EQ(entry->Type, EntryType::File);
      EXPECT_EQ(entry->Stat.Size, f.Content.size()) << f.Name;
      // Zero is FileStat's default, so any other value shows that the time was filled in.
      EXPECT_NE(entry->Stat.ModifiedTime, 0) << f.Name;
    }
    const DirEntry* sub = named(entries, "sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->Type, EntryType::Directory);
  }
}

TEST(Fs, ListDirEntriesAppendsAndReadsLargeFolders) {
  TempDir tmp;
  // Far more than one read of the system's listing takes at once.
  const std::size_t count = 700;
  std::vector<std::string> want;
  for (std::size_t i = 0; i < count; ++i) {
    // Names of 96 to 98 bytes, about 68 KB in all, against the 32 KB buffer of the POSIX listing:
    // it takes at least three reads, so the step from one buffer to the next is covered.
    want.push_back(std::to_string(i) + "-" + std::string(90, 'n') + ".dll");
    // The content is the number itself, so the size follows from the name: 1 byte for "7", 3 for
    // "699".
    writeTestFile(tmp / want.back(), std::to_string(i));
  }
  std::vector<DirEntry> entries = {{"kept", EntryType::Other, {}}};
  ASSERT_TRUE(listDirEntries(tmp.path(), entries).has_value());
  ASSERT_EQ(entries.size(), count + 1);
  EXPECT_EQ(entries.front().Name, "kept");
  std::vector<std::string> got;
  // Starts at 1 to pass over the "kept" entry, which the listing must leave in front.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    got.push_back(entries[i].Name);
    // Takes the number back out of the name: "42-nnn..." gives "42", hence a size of 2.
    const std::string number = got.back().substr(0, got.back().find('-'));
    EXPECT_EQ(entries[i].Stat.Size, number.size()) << got.back();
  }
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(Fs, ListDirEntriesOfWhatIsNoFolderFails) {
  TempDir tmp;
  writeTestFile(tmp / "file", "x");
  // A file is refused as early as a missing path, by the open itself, so both errors read "open"
  // and nothing has been appended yet.
  for (const std::string& path : {tmp / "missing", tmp / "file"}) {
    std::vector<DirEntry> entries;
    Status listed = listDirEntries(path, entries);
    ASSERT_FALSE(listed.has_value()) << path;
    EXPECT_TRUE(startsWith(listed.error().text(), "open " + path + ": ")) << listed.error().text();
    EXPECT_TRUE(entries.empty());
  }
}

TEST(Fs, EntryTypeAndDirExists) {
  TempDir tmp;
  writeTestFile(tmp / "f", "x");
  ASSERT_TRUE(makeDirs(tmp / "d").has_value());
  EXPECT_EQ(entryType(tmp / "f"), EntryType::File);
  EXPECT_EQ(entryType(tmp / "d"), EntryType::Directory);
  EXPECT_TRUE(dirExists(tmp / "d"));
  EXPECT_FALSE(dirExists(tmp / "f"));
  EXPECT_FALSE(dirExists(tmp / "missing"));
  EXPECT_FALSE(dirExists(""));
}

TEST(Fs, MakeDirsMakesParentsAndAcceptsExisting) {
  TempDir tmp;
  const std::string deep = tmp / "a/b/c/ąę";
  ASSERT_TRUE(makeDirs(deep).has_value());
  EXPECT_TRUE(dirExists(deep));
  EXPECT_TRUE(makeDirs(deep).has_value());
  // A separator at the end must not count as one more, nameless folder to make.
  EXPECT_TRUE(makeDirs(deep + kPathSeparator).has_value());

  writeTestFile(tmp / "file", "x");
  // Only an existing folder counts as success; a file of that name is an error, and so is a file
  // in the place of a parent.
  EXPECT_FALSE(makeDirs(tmp / "file").has_value());
  EXPECT_FALSE(makeDirs(tmp / "file/below").has_value());
}

TEST(Fs, RemoveTreeTakesReadOnlyEntries) {
  TempDir tmp;
  const std::string root = tmp / "tree";
  writeTestFile(root + "/top.txt", "t");
  writeTestFile(root + "/sub/ro.txt", "r", 0444);
  writeTestFile(root + "/sub/deeper/ro2.txt", "r", 0444);
  writeTestFile(root + "/zażółć gęślą jaźń/x", "x");
  ASSERT_TRUE(removeTree(root).has_value());
  EXPECT_FALSE(entryType(root).has_value());
  // The removal stops at the given root and leaves its parent alone.
  EXPECT_TRUE(dirExists(tmp.path()));

  EXPECT_TRUE(removeTree(root).has_value()) << "a missing path is success";

  // A path that is no folder is removed directly, without any listing, so it gets its own check.
  writeTestFile(tmp / "single", "s", 0444);
  EXPECT_TRUE(removeTree(tmp / "single").has_value());
  EXPECT_FALSE(entryType(tmp / "single").has_value());
}

}  // namespace
}  // namespace pw
