/*
 * These tests build small archives in memory, damage chosen bytes in some of them, write them to a
 * temporary folder and read them back through ZipReader. Most follow one path: buildZip gives the
 * bytes, write stores them, ZipReader::open reads the directory, and readEntry drains an entry
 * until its checks have passed. Failures of open and failures of an entry are tested apart, since
 * their messages carry different prefixes. Patches at fixed offsets rely on the ZIP record
 * layouts, so a change in what the builder emits can move their targets.
 */
#include "zip/zip_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "testing/zip_test_builder.h"

namespace pw {
namespace {

using ziptest::buildZip;
using ziptest::TestArchiveOptions;
using ziptest::TestEntry;

// Gives each test its own folder, so that the default name "a.zip" never clashes between tests.
class ZipReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The random suffix keeps two runs of the same test, at once or one after the other, out of
    // each other's folder.
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("pw-zip-") + info->name() + "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // A failed test leaves its folder behind so the archive can be examined. The error_code
    // overload keeps a failed removal from throwing out of the teardown.
    if (!HasFailure()) std::filesystem::remove_all(dir_, ec);
  }

  std::string write(const std::string& bytes, const std::string& name = "a.zip") {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a reader opens the path. Writing to the same name again replaces the earlier archive.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }

  std::filesystem::path dir_;
};

// Reads the whole entry through a buffer of `chunk` bytes.
Result<std::string> readEntry(ZipReader& zip, const ZipEntry& entry, std::size_t chunk = 4096) {
  // The entry reader refers to `zip`, which therefore has to outlive this call unmoved.
  auto data = zip.openEntry(entry);
  if (!data) return fail(data.error());
  std::string out;
  std::vector<char> buffer(chunk);
  for (;;) {
    auto n = data->read(buffer.data(), buffer.size());
    if (!n) return fail(n.error());
    // Zero comes only after the size and CRC-32 checks, so a returned string is a fully verified
    // entry; a partial result is dropped when a later read fails.
    if (*n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string sampleData(std::size_t size) {
  std::mt19937 random(7);
  std::string data;
  // Half noise, half repetition: Deflate output then spans many blocks and
  // expands far beyond one input buffer.
  for (std::size_t i = 0; i < size; i++) {
    // Runs of 1000 bytes alternate, starting with noise: bytes 0 to 999 are random, and byte 1000
    // is 'g' because 1000 % 7 is 6. A size of 600 is therefore all noise, and 3000 is noise,
    // letters, noise.
    data += (i / 1000) % 2 ? static_cast<char>('a' + i % 7) : static_cast<char>(random());
  }
  return data;
}

TEST_F(ZipReaderTest, ReadsEntriesInDirectoryOrderWithTheirAttributes) {
  const std::string big = sampleData(300'000);
  const std::string path = write(buildZip({
      {.Name = "z/last.txt", .Data = "stored text"},
      {.Name = "a\\dir/", .VersionMadeBy = 0x000a, .ExternalAttributes = 0x10},
      {.Name = "../big.bin",
       .Data = big,
       .Method = 8,
       .VersionMadeBy = 0x0b14,
       .ExternalAttributes = 0x21},
      {.Name = "descr.bin", .Data = big, .Method = 8, .DataDescriptor = true},
      {.Name = "zip64.bin", .Data = "sixty-four", .Zip64 = true},
  }));

  auto zip = ZipReader::open(path);
  ASSERT_TRUE(zip) << zip.error().text();
  const auto& entries = zip->entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].Name, "z/last.txt");
  EXPECT_EQ(entries[1].Name, "a\\dir/");
  EXPECT_EQ(entries[2].Name, "../big.bin");
  // The upper byte is the host system: 0 here, and 11 for the 0x0b14 of entry 2.
  EXPECT_EQ(entries[1].VersionMadeBy, 0x000a);
  EXPECT_EQ(entries[1].ExternalAttributes, 0x10u);
  EXPECT_EQ(entries[2].VersionMadeBy, 0x0b14);
  EXPECT_EQ(entries[2].ExternalAttributes, 0x21u);
  // Entry 0 sets no attributes, so this is the builder's default: the Unix mode of a regular file,
  // rw-r--r--, in the upper 16 bits.
  EXPECT_EQ(entries[0].ExternalAttributes, 0100644u << 16);

  // Every failure turns into "error", which differs from each expected text, so one comparison
  // covers both the failure and the content.
  EXPECT_EQ(readEntry(*zip, entries[0]).value_or("error"), "stored text");
  EXPECT_EQ(readEntry(*zip, entries[1]).value_or("error"), "");
  // The sizes run from one byte per read to 1,048,576, more than the whole 300,000-byte entry, so
  // results must not depend on how reads fall against the decompressor's own buffering.
  for (std::size_t chunk : {1, 1000, 65536, 1 << 20}) {
    SCOPED_TRACE(chunk);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300,000 bytes of binary data.
    EXPECT_TRUE(readEntry(*zip, entries[2], chunk) == big);
    EXPECT_TRUE(readEntry(*zip, entries[3], chunk) == big);
  }
  EXPECT_EQ(entries[4].UncompressedSize, 10u);
  EXPECT_EQ(readEntry(*zip, entries[4]).value_or("error"), "sixty-four");
}

// The comment starts with the end record's signature, so a search running back from the end of the
// file meets it before the real record and has to reject it.
TEST_F(ZipReaderTest, ReadsZip64EndRecordsAndSkipsComments) {
  const std::string path =
      write(buildZip({{.Name = "a", .Data = "A"}, {.Name = "b", .Data = "B"}},
                     {.Zip64End = true,
                      .Comment = "PK\x05\x06, which is not an end record but part of a comment"}));
  auto zip = ZipReader::open(path);
  ASSERT_TRUE(zip) << zip.error().text();
  ASSERT_EQ(zip->entries().size(), 2u);
  EXPECT_EQ(readEntry(*zip, zip->entries()[1]).value_or("error"), "B");
}

TEST_F(ZipReaderTest, EntryDataErrors) {
  const std::string text = "some text that is long enough to compress a little, a little";
  // Valid Deflate output, of which the "cut" case keeps the first 10 bytes so that the stream
  // stops midway.
  const std::string deflated = ziptest::deflateRaw(text);
  struct Case {
    TestEntry Entry;
    std::string Error;  // empty: reads fine
  };
  const Case cases[] = {
      {{.Name = "crc", .Data = text, .Crc = 1234}, "CRC-32 mismatch"},
      {{.Name = "crc8", .Data = text, .Method = 8, .Crc = 1234}, "CRC-32 mismatch"},
      // A zero CRC-32 means "not recorded", unless a data descriptor says otherwise.
      {{.Name = "zero", .Data = text, .Crc = 0}, ""},
      {{.Name = "zerodd", .Data = text, .DataDescriptor = true, .Crc = 0}, "CRC-32 mismatch"},
      {{.Name = "short", .Data = text, .Method = 8, .UncompressedSize = 10},
       "more data than recorded"},
      {{.Name = "long", .Data = text, .Method = 8, .UncompressedSize = 1'000'000},
       "less data than recorded"},
      {{.Name = "storedlong", .Data = text, .UncompressedSize = 1000}, "less data than recorded"},
      {{.Name = "cut", .Data = text, .Method = 8, .RawData = deflated.substr(0, 10)},
       "unexpected end of data"},
      {{.Name = "garbage", .Data = text, .Method = 8, .RawData = std::string(40, '\xff')},
       "damaged Deflate data"},
      {{.Name = "bzip2", .Data = text, .Method = 12}, "unsupported compression method 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Entry.Name);
    const std::string path = write(buildZip({c.Entry}));
    auto zip = ZipReader::open(path);
    // Even the entries with wrong sizes, sums or methods must open: these faults show only when
    // the entry itself is opened or read.
    ASSERT_TRUE(zip) << zip.error().text();
    auto data = readEntry(*zip, zip->entries()[0]);
    if (c.Error.empty()) {
      EXPECT_EQ(data.value_or("error"), text);
    } else {
      ASSERT_FALSE(data);
      EXPECT_EQ(data.error().text(), "zip " + path + ": " + c.Entry.Name + ": " + c.Error);
    }
  }
}

TEST_F(ZipReaderTest, StoredDataPastTheEndOfTheFile) {
  std::string bytes = buildZip({{.Name = "a", .Data = "0123456789"}});
  bytes[18] = 100;  // the local header's compressed size does not matter...
  std::string path = write(bytes);
  auto zip = ZipReader::open(path);
  ASSERT_TRUE(zip);
  EXPECT_EQ(readEntry(*zip, zip->entries()[0]).value_or("error"), "0123456789");

  // ...the directory's does: data that would run into the directory.
  ZipEntry entry = zip->entries()[0];
  // One million bytes reach far beyond this tiny file. Changing a copy of the entry tests
  // openEntry's own checks, since open has already accepted the directory.
  entry.CompressedSize = entry.UncompressedSize = 1'000'000;
  auto data = readEntry(*zip, entry);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().text(), "zip " + path + ": a: damaged local header");

  entry = zip->entries()[0];
  // The only local header starts at offset 0, so offset 3 falls on the last byte of its signature
  // and no signature can match there.
  entry.LocalHeaderOffset = 3;
  data = readEntry(*zip, entry);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().text(), "zip " + path + ": a: damaged local header");
}

TEST_F(ZipReaderTest, ArchiveErrors) {
  const std::string good = buildZip({{.Name = "a", .Data = "A"}, {.Name = "b", .Data = "B"}});
  struct Case {
    std::string Label;
    std::string Bytes;
    std::string Error;
  };
  std::string zip64Bad = buildZip({{.Name = "a", .Data = "A"}}, {.Zip64End = true});
  // Counting back from the end: 22 bytes of end record, 20 of ZIP64 locator and 56 of ZIP64 end
  // record. This is the first byte of the last of these, so its signature no longer matches.
  zip64Bad[zip64Bad.size() - 22 - 20 - 56] = 'X';  // no ZIP64 end record where the locator says
  // The counts of 3 and 0 both contradict an archive with one record. "directory cut short" drops
  // the directory's last 10 bytes but keeps the 22-byte end record whole.
  const Case cases[] = {
      {"empty", "", "not a ZIP archive"},
      {"text", std::string(5000, 'x'), "not a ZIP archive"},
      {"cut in the end record", good.substr(0, good.size() - 1), "not a ZIP archive"},
      {"count too high", buildZip({{.Name = "a", .Data = "A"}}, {.Count = 3}),
       "damaged central directory"},
      {"count too low", buildZip({{.Name = "a", .Data = "A"}}, {.Count = 0}),
       "damaged central directory"},
      {"directory cut short", good.substr(0, good.size() - 22 - 10) + good.substr(good.size() - 22),
       "damaged central directory"},
      {"bad ZIP64 locator", zip64Bad, "damaged central directory"},
      {"ZIP64 field missing",
       [] {
         std::string bytes = buildZip({{.Name = "a", .Data = "A"}});
         const std::size_t record = bytes.find("PK\x01\x02");
         // The compressed size sits 20 bytes into a central record. The record has no ZIP64 field
         // to supply the real value, and taken literally the size would be far larger than the
         // file.
         bytes.replace(record + 20, 4, "\xff\xff\xff\xff");  // compressed size saturated
         return bytes;
       }(),
       "damaged central directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string path = write(c.Bytes);
    auto zip = ZipReader::open(path);
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error().text(), "zip " + path + ": " + c.Error);
  }

  auto missing = ZipReader::open((dir_ / "missing.zip").string());
  ASSERT_FALSE(missing);
  // Only the file name is looked for, because this message comes from the file layer and not from
  // the ZIP reader.
  EXPECT_NE(missing.error().text().find("missing.zip"), std::string::npos);
}

// Damage anywhere is either reported or harmless: whatever reads without an
// error yields the original data. Running under the sanitizers this also
// shows that no damaged byte leads to an out-of-bounds access.
TEST_F(ZipReaderTest, DamagedArchivesNeverYieldWrongData) {
  const std::vector<TestEntry> entries = {
      {.Name = "s", .Data = "stored data"},
      {.Name = "d", .Data = sampleData(600), .Method = 8, .DataDescriptor = true},
      {.Name = "z", .Data = "zip64", .Method = 8, .Zip64 = true},
  };
  // ZIP64 end records are included so that their bytes are damaged too.
  const std::string good = buildZip(entries, {.Zip64End = true});
  for (std::size_t pos = 0; pos < good.size(); pos++) {
    std::string bytes = good;
    // Inverts all eight bits of one byte, for example 0x50 to 0xAF; each round starts again from
    // the intact archive.
    bytes[pos] = static_cast<char>(~bytes[pos]);
    auto zip = ZipReader::open(write(bytes));
    if (!zip) continue;
    for (const ZipEntry& entry : zip->entries()) {
      auto data = readEntry(*zip, entry, 700);
      if (!data) continue;
      bool known = false;
      // The data may match any original entry, not just the one of the same name, because the
      // inverted byte may lie in the name itself.
      for (const TestEntry& e : entries) known |= *data == e.Data;
      EXPECT_TRUE(known) << "byte " << pos << " inverted, entry " << entry.Name;
    }
  }
}

// Archives that other readers read, and so must this one.
TEST_F(ZipReaderTest, ReadsOddButReadableArchives) {
  const std::vector<TestEntry> entries = {{.Name = "a", .Data = "first"},
                                          {.Name = "b", .Data = sampleData(3000), .Method = 8}};
  const std::string plain = buildZip(entries);
  // The offsets inside the archive still count from its own first byte, so the reader has to shift
  // them by the length of this stub.
  const std::string stub = "MZ a self-extracting program's code" + std::string(5000, '\0');

  // The directory's recorded size disagrees with its records.
  std::string badSize = plain;
  // The directory's size is stored 12 bytes into the 22-byte end record.
  const std::size_t sizeField = badSize.size() - 22 + 12;
  // Only the lowest byte changes, so the recorded size drops by 16, or grows by 240 if that byte
  // was below 16.
  badSize[sizeField] = static_cast<char>(badSize[sizeField] - 16);
  // The last record's comment ends in what looks like a ZIP64 locator.
  std::string locator;
  // The four fields make 4 + 4 + 8 + 4 = 20 bytes, the exact length of a locator. It points to
  // offset 0, where a local header stands and no ZIP64 end record.
  ziptest::put32(locator, 0x07064b50);
  ziptest::put32(locator, 0);
  ziptest::put64(locator, 0);
  ziptest::put32(locator, 1);
  std::vector<TestEntry> commented = entries;
  // It has to be the last record: its comment then ends right before the end record, where a real
  // locator would stand.
  commented.back().Comment = "note " + locator;

  const struct Case {
    std::string Label, Bytes;
  } cases[] = {
      {"bytes in front", stub + plain},
      {"bytes in front of a ZIP64 archive", stub + buildZip(entries, {.Zip64End = true})},
      {"directory size off", badSize},
      {"locator signature in a comment", buildZip(commented)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    auto zip = ZipReader::open(write(c.Bytes));
    ASSERT_TRUE(zip) << zip.error().text();
    ASSERT_EQ(zip->entries().size(), 2u);
    EXPECT_EQ(readEntry(*zip, zip->entries()[0]).value_or("error"), "first");
    EXPECT_EQ(readEntry(*zip, zip->entries()[1]).value_or("error"), entries[1].Data);
  }
}

// Without a ZIP64 extra field, 0xFFFFFFFF is a real size: that of an entry
// of 4 GiB - 1 bytes in an archive that is not in ZIP64 format.
TEST_F(ZipReaderTest, SaturatedSizeWithoutZip64IsTheRealSize) {
  const std::string path =
      write(buildZip({{.Name = "big", .Data = "only this", .UncompressedSize = 0xffffffff}}));
  auto zip = ZipReader::open(path);
  ASSERT_TRUE(zip) << zip.error().text();
  EXPECT_EQ(zip->entries()[0].UncompressedSize, 0xffffffffu);
  auto data = readEntry(*zip, zip->entries()[0]);
  ASSERT_FALSE(data);
  // The entry opens with 4,294,967,295 as its size, and the error comes only when the data ends
  // after 9 bytes.
  EXPECT_EQ(data.error().text(), "zip " + path + ": big: less data than recorded");
}

TEST_F(ZipReaderTest, EntriesThatShareDataAreRefused) {
  const std::string text(5000, 'z');
  const std::string two = buildZip(
      {{.Name = "a", .Data = text, .Method = 8}, {.Name = "b", .Data = text, .Method = 8}});
  // Both records point at the first entry's header and data.
  std::string shared = two;
  // The local header offset is 42 bytes into a central record; zero is where the first entry
  // starts.
  shared.replace(ziptest::directoryRecord(shared, 1) + 42, 4, std::string(4, '\0'));
  // The second record points into the first entry's data.
  std::string inside = two;
  // Sets the lowest byte of the offset. The first entry's data follows a 30-byte header and a
  // 1-byte name, so 40 lies past its start.
  inside[ziptest::directoryRecord(inside, 1) + 42] = 40;
  for (const std::string& bytes : {shared, inside}) {
    const std::string path = write(bytes);
    auto zip = ZipReader::open(path);
    // Overlap between directory records is refused by open itself, before an entry is read.
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error().text(), "zip " + path + ": wpisy archiwum nachodza na siebie");
  }

  // A local header whose extra field pushes the data into the next entry.
  std::string pushed = two;
  // Byte 28 is the low byte of the extra field's length in the first local header. The data would
  // now start at 30 + 1 + 100 = 131, beyond the start of the second entry.
  pushed[28] = 100;
  const std::string path = write(pushed);
  auto zip = ZipReader::open(path);
  // The directory is untouched, so open succeeds and the overlap appears only when openEntry reads
  // the local header; the message then names the entry.
  ASSERT_TRUE(zip) << zip.error().text();
  auto data = readEntry(*zip, zip->entries()[0]);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().text(), "zip " + path + ": a: wpisy archiwum nachodza na siebie");
}

}  // namespace
}  // namespace pw
