/*
 * Runs unzip on small archives built in memory and compares what lands on disk with what the entry
 * names, attributes, sizes and data call for. Each test gets a fresh root folder from the fixture:
 * archive() writes the archive there, unzip fills "work/extract", and tree() and content() read
 * back what lies below "work". Every call of archive() overwrites the same a.zip, so an archive
 * has to be unpacked before the next one is built. Several tests unpack more than once into one
 * destination, and files from earlier rounds stay there unless the test removes them.
 */
#include "zip/unzip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/fs.h"
#include "testing/zip_test_builder.h"
#include "util/path.h"
#include "zip/zip_reader.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using ziptest::buildZip;
using ziptest::TestEntry;

// Each test works in a folder of its own, "work", holding the archive; the
// destination is "work/extract", so anything written beside it shows up.
class UnzipTest : public ::testing::Test {
 protected:
  // The random number keeps a folder left behind by an earlier run of the same test from being
  // reused. Only "work" is created, not "work/extract", so a test can tell whether unzip made the
  // destination itself.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / (std::string("pw-unzip-") + info->name() + "-" +
                                         std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "work");
    dest_ = (root_ / "work" / "extract").string();
  }
  void TearDown() override {
    std::error_code ec;
    // A failed test leaves its folder on disk.
    if (HasFailure()) return;
    for (const auto& e : fs::recursive_directory_iterator(root_, ec)) {
      // A read-only file on Windows, or a folder without write permission elsewhere, would stop
      // remove_all. The iterator hands out a folder before it descends into it, so the permission
      // is added in time for its contents to be listed.
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }

  // Writes the archive outside the work folder, so that only what unzip
  // writes shows up there.
  std::string archive(const std::vector<TestEntry>& entries) {
    const fs::path path = root_ / "a.zip";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller opens the archive.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << buildZip(entries);
    return path.string();
  }

  // Everything below "work", folders with a trailing "/".
  std::set<std::string> tree() {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_ / "work")) {
      // The generic form has "/" between elements on Windows too, so one expected set serves every
      // platform.
      std::string rel = e.path().lexically_relative(root_ / "work").generic_string();
      out.insert(e.is_directory() ? rel + "/" : rel);
    }
    return out;
  }

  // A file that cannot be opened also reads as an empty string; where the difference matters,
  // check the file's existence separately.
  std::string content(const std::string& rel) {
    std::ifstream in(root_ / "work" / rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
  std::string dest_;
};

TEST_F(UnzipTest, EntryNamesAndWhereTheyLand) {
  struct Case {
    std::string Name;
    std::string Lands;  // below "work"; empty: passed over
  };
  // The names holding a NUL byte are built with an explicit length, since a plain literal would be
  // cut at that byte: "aux\0.txt" is 3 + 1 + 4 = 8 bytes.
  const Case cases[] = {
      {"../evil.dll", ""},
      {"..\\evil.dll", ""},
      {"a/../../evil.dll", ""},
      {"../../../../../../../../../../tmp/evil.dll", ""},
      {"../extract/x.dll", "extract/x.dll"},
      {"../EXTRACT/x.dll", ""},  // the byte-for-byte comparison sees another folder
      {"/abs/x.dll", "extract/abs/x.dll"},
      {"\\abs\\x.dll", "extract/abs/x.dll"},
      {"a\\b\\c.txt", "extract/a/b/c.txt"},
      {"./a/./b//c.txt", "extract/a/b/c.txt"},
      // Names that Windows would not take as plain files in the folder.
      {"C:/evil.dll", ""},
      {"C:evil.dll", ""},
      {"c:\\evil.dll", ""},
      {"file.txt:stream", ""},
      {"con", ""},
      {"CON.txt", ""},
      {"aux.log", ""},
      {"Nul.tar.gz", ""},
      {"com1", ""},
      {"LPT9.dll", ""},
      {"sub/prn/x.txt", ""},
      // Spaces before the extension and the superscript digits still name
      // the device.
      {"aux .log", ""},
      {"CON  .txt", ""},
      {"nul .x.y", ""},
      {"com\xC2\xB9", ""},
      {"LPT\xC2\xB3.txt", ""},
      // A NUL byte ends the name at the system call: "aux\0.txt" would open
      // the device, "x.\0" would become "x".
      {std::string("aux\0.txt", 8), ""},
      {std::string("x.\0", 3), ""},
      {std::string("sub\0/y.txt", 10), ""},
      {"x.", ""},
      {"y ", ""},
      {"dir./f", ""},
      {"dir /f", ""},
      {"...", ""},
      // Close to those, but plain names.
      {"com0", "extract/com0"},
      {"com10.txt", "extract/com10.txt"},
      {"console.txt", "extract/console.txt"},
      {"lpt", "extract/lpt"},
      {"aux x.log", "extract/aux x.log"},
      {".hidden", "extract/.hidden"},
      {"a.b c", "extract/a.b c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Without this, files of an earlier case would still be there and tree() could not be empty
    // for a name that is passed over.
    fs::remove_all(root_ / "work" / "extract");
    const std::string zip = archive({{.Name = c.Name, .Data = "payload"}});
    auto status = unzip(zip, dest_);
    // Passing over an entry is not an error, so unzip has to succeed for the refused names as
    // well.
    ASSERT_TRUE(status) << status.error().text();
    if (c.Lands.empty()) {
      // Not even "extract/" may appear: the destination is made only when there is something to
      // put in it.
      EXPECT_EQ(tree(), std::set<std::string>{});
    } else {
      EXPECT_EQ(content(c.Lands), "payload");
    }
  }
  // tree() sees nothing above "work", so a file that climbed two levels from the destination needs
  // a check of its own.
  EXPECT_FALSE(fs::exists(root_ / "evil.dll"));
}

TEST_F(UnzipTest, FoldersComeFromDirectoryEntriesAndFromFilePaths) {
  const std::string zip = archive({
      {.Name = "./"},  // resolves to the destination itself
      {.Name = "empty/"},
      {.Name = "dos", .VersionMadeBy = 0x0014, .ExternalAttributes = 0x10},
      {.Name = "unix", .ExternalAttributes = 0040755u << 16},
      {.Name = "deep/er/file.txt", .Data = "x"},
  });
  ASSERT_TRUE(unzip(zip, dest_));
  // "deep/" and "deep/er/" have no entries of their own; they exist because the file below them
  // needs them. Comparing the whole set also catches a folder entry that was written as a file.
  EXPECT_EQ(tree(), (std::set<std::string>{"extract/", "extract/empty/", "extract/dos/",
                                           "extract/unix/", "extract/deep/", "extract/deep/er/",
                                           "extract/deep/er/file.txt"}));
}

TEST_F(UnzipTest, NothingToWriteLeavesNoDestination) {
  ASSERT_TRUE(unzip(archive({}), dest_));
  // "../x" falls outside the destination and "con/" is a device name, which is refused for folders
  // too.
  ASSERT_TRUE(unzip(archive({{.Name = "../x"}, {.Name = "con/"}}), dest_));
  EXPECT_EQ(tree(), std::set<std::string>{});
}

TEST_F(UnzipTest, LinksAndDevicesBecomeRegularFiles) {
  const std::string zip = archive({
      {.Name = "link", .Data = "target.txt", .ExternalAttributes = 0120777u << 16},
      {.Name = "fifo", .Data = "", .ExternalAttributes = 0010644u << 16},
  });
  ASSERT_TRUE(unzip(zip, dest_));
  // symlink_status does not follow links, so a link created here would show up as a link instead
  // of as its target.
  EXPECT_EQ(fs::symlink_status(root_ / "work/extract/link").type(), fs::file_type::regular);
  EXPECT_EQ(content("extract/link"), "target.txt");
  EXPECT_EQ(fs::symlink_status(root_ / "work/extract/fifo").type(), fs::file_type::regular);
}

// Installed files are ordinary files, whatever the archive says: read-only
// entries, and those whose host gives no permission bits at all.
TEST_F(UnzipTest, FilesAreOrdinaryWhateverTheirEntryMode) {
  struct Case {
    std::string Name;
    std::uint16_t VersionMadeBy;
    std::uint32_t Attributes;
  };
  // A Unix mode sits in the upper 16 bits of the attributes, hence the shifts; 0x21 and 0x01 both
  // have the DOS read-only bit set. The last entry has every bit set, the folder bit included, and
  // must still come out as a file.
  const Case cases[] = {
      {"unix444", 0x031e, 0100444u << 16}, {"unix000", 0x031e, 0100000u << 16},
      {"unix750", 0x031e, 0100750u << 16}, {"dos-readonly", 0x0014, 0x21},
      {"ntfs-readonly", 0x0b14, 0x01},     {"other-host", 0x0a14, 0xffffffff},
  };
  std::vector<TestEntry> entries;
  for (const Case& c : cases) {
    entries.push_back({.Name = c.Name,
                       .Data = c.Name,
                       .VersionMadeBy = c.VersionMadeBy,
                       .ExternalAttributes = c.Attributes});
  }
#ifndef _WIN32
  // The umask belongs to the whole process and decides the resulting mode: 0666 less 022 gives the
  // 0644 expected below. It is put back before the first assertion, because a failing ASSERT
  // leaves the test at once.
  const mode_t oldMask = ::umask(022);
#endif
  auto status = unzip(archive(entries), dest_);
#ifndef _WIN32
  ::umask(oldMask);
#endif
  ASSERT_TRUE(status) << status.error().text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(content("extract/" + c.Name), c.Name);
    const fs::perms perms = fs::status(root_ / "work/extract" / c.Name).permissions();
#ifdef _WIN32
    EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);
#else
    EXPECT_EQ(static_cast<unsigned>(perms) & 0777, 0644u);
#endif
  }
}

TEST_F(UnzipTest, ALaterEntryOfTheSameNameReplacesAnEarlierOne) {
  // The first entry is read-only and longer. If its mode were applied, the second write could be
  // refused; if the file were not truncated, "second" over "first, longer" would leave "second
  // longer".
  ASSERT_TRUE(
      unzip(archive({{.Name = "f", .Data = "first, longer", .ExternalAttributes = 0100444u << 16},
                     {.Name = "f", .Data = "second"}}),
            dest_));
  EXPECT_EQ(content("extract/f"), "second");
}

// A placement that folds two names into one path: different data under
// different names is refused before anything is written; the same name
// twice, or the same data, is not.
TEST_F(UnzipTest, TwoNamesPlacedAtOnePathWithDifferentDataFail) {
  // Drops the folders, so "plugins/a.dll" is placed at "a.dll", which differs from "A.DLL" only in
  // letter case.
  const EntryPlacement flatten = [](const ZipEntry&, bool, const std::string& relative) {
    return std::optional<std::string>(std::string(baseName(relative)));
  };
  auto status = unzip(nativeFileSystem(),
                      archive({{.Name = "first.txt", .Data = "x"},
                               {.Name = "plugins/a.dll", .Data = "one"},
                               {.Name = "A.DLL", .Data = "two"}}),
                      dest_, flatten);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(),
            "pliki archiwum \"plugins/a.dll\" i \"A.DLL\" trafilyby w to samo miejsce");
  // "first.txt" comes before the clash and conflicts with nothing, so its absence shows that the
  // check precedes all writing.
  EXPECT_EQ(tree(), std::set<std::string>{});
  ASSERT_TRUE(unzip(nativeFileSystem(),
                    archive({{.Name = "plugins/a.dll", .Data = "same"},
                             {.Name = "a.dll", .Data = "same"},
                             {.Name = "b", .Data = "1"},
                             {.Name = "b", .Data = "22"}}),
                    dest_, flatten));
  EXPECT_EQ(content("extract/a.dll"), "same");
  EXPECT_EQ(content("extract/b"), "22");
}

TEST_F(UnzipTest, ErrorsStopExtractionAndKeepWhatWasWritten) {
  const std::string missing = (root_ / "missing.zip").string();
  auto status = unzip(missing, dest_);
  ASSERT_FALSE(status);
  EXPECT_EQ(tree(), std::set<std::string>{});

  // These 14 bytes are fewer than the 22 of the smallest end record, so the reader refuses the
  // file by its size alone.
  std::ofstream(root_ / "text.zip") << "not an archive";
  status = unzip((root_ / "text.zip").string(), dest_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "zip " + (root_ / "text.zip").string() + ": not a ZIP archive");
  EXPECT_EQ(tree(), std::set<std::string>{});

  // The reader compares the CRC-32 only once all data has been handed out, so the bytes of "bad"
  // are already on disk when the error arrives. The entry after it is never reached.
  std::string zip = archive({{.Name = "ok", .Data = "fine"},
                             {.Name = "bad", .Data = "written all the same", .Crc = 1},
                             {.Name = "later", .Data = "never"}});
  status = unzip(zip, dest_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "zip " + zip + ": bad: CRC-32 mismatch");
  EXPECT_EQ(content("extract/ok"), "fine");
  EXPECT_EQ(content("extract/bad"), "written all the same");
  EXPECT_FALSE(fs::exists(root_ / "work/extract/later"));

  zip = archive({{.Name = "sub/bzip2", .Data = "x", .Method = 12}});
  status = unzip(zip, dest_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "zip " + zip + ": sub/bzip2: unsupported compression method 12");
  EXPECT_EQ(content("extract/sub/bzip2"), "");

  // A file where a folder is needed: the folder cannot be made, the file
  // below it cannot be opened, and that is the error.
  zip = archive({{.Name = "blocker", .Data = "x"}, {.Name = "blocker/inner", .Data = "y"}});
  status = unzip(zip, dest_);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().text().find("inner"), std::string::npos) << status.error().text();
}

// Checks that come before anything is written.
TEST_F(UnzipTest, ArchivesThatWouldNotFitOrShareDataWriteNothing) {
  // Only the recorded size is huge; one byte is stored. The value does not fit in 32 bits, so the
  // entries that use it are built with ZIP64 fields.
  const std::uint64_t huge = std::uint64_t{1} << 60;
  std::string zip =
      archive({{.Name = "small", .Data = "x"},
               {.Name = "sub/huge", .Data = "y", .Zip64 = true, .UncompressedSize = huge}});
  auto status = unzip(zip, dest_);
  ASSERT_FALSE(status);
  // 2^60 bytes and the one byte of "small", rounded up to whole MiB.
  const std::string want =
      "za malo miejsca na dysku: po rozpakowaniu archiwum zajmie 1099511627777 MiB, a wolne jest ";
  // The free space differs from machine to machine, so only the text before that number and the
  // unit after it are compared.
  EXPECT_EQ(status.error().text().substr(0, want.size()), want) << status.error().text();
  EXPECT_TRUE(status.error().text().ends_with(" MiB"));
  EXPECT_EQ(tree(), std::set<std::string>{});

  // Entries that are passed over take no room.
  zip = archive({{.Name = "small", .Data = "x"},
                 {.Name = "../huge", .Data = "y", .Zip64 = true, .UncompressedSize = huge}});
  ASSERT_TRUE(unzip(zip, dest_));
  EXPECT_EQ(tree(), (std::set<std::string>{"extract/", "extract/small"}));
  // Clears the destination so that the empty tree expected at the end speaks for the last archive
  // alone.
  fs::remove_all(dest_);

  // Both entries hold the same data, so their sizes and checksums agree, and nothing but the
  // position of the data can give the sharing away.
  std::string bytes = buildZip({{.Name = "a", .Data = std::string(1000, 'a'), .Method = 8},
                                {.Name = "b", .Data = std::string(1000, 'a'), .Method = 8}});
  // The local header offset fills the last 4 bytes of the 46-byte directory record, at 42. Zeroing
  // it in the second record points "b" at the header of "a"; both extents then start at 0, and
  // opening the archive fails because the second starts before the first ends.
  bytes.replace(ziptest::directoryRecord(bytes, 1) + 42, 4, std::string(4, '\0'));
  std::ofstream(root_ / "a.zip", std::ios::binary | std::ios::trunc) << bytes;
  status = unzip((root_ / "a.zip").string(), dest_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(),
            "zip " + (root_ / "a.zip").string() + ": wpisy archiwum nachodza na siebie");
  EXPECT_EQ(tree(), std::set<std::string>{});
}

}  // namespace
}  // namespace pw
