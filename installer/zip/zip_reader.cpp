#include "zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <span>
#include <string_view>
#include <utility>

namespace pw {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxCommentSize = 0xffff;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

constexpr std::size_t kInputBufferSize = 64 * 1024;

constexpr const char* kOverlap = "wpisy archiwum nachodza na siebie";

// Little-endian fields from a bounded span. Reading past the end yields
// zeros and marks the cursor bad, so a caller checks ok() once after a run
// of reads instead of after each one.
class Cursor {
 public:
  explicit Cursor(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size(); }
  bool ok() const { return ok_; }

  std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::uint64_t u64() { return take(8); }

  std::span<const unsigned char> bytes(std::size_t n) {
    if (n > bytes_.size()) {
      ok_ = false;
      bytes_ = {};
      return {};
    }
    auto out = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return out;
  }

 private:
  std::uint64_t take(std::size_t n) {
    auto field = bytes(n);
    std::uint64_t value = 0;
    for (std::size_t i = field.size(); i > 0; i--) value = (value << 8) | field[i - 1];
    return value;
  }

  std::span<const unsigned char> bytes_;
  bool ok_ = true;
};

// Reads exactly `size` bytes at `offset`; false when the file ends first.
Result<bool> readExact(File& file, std::uint64_t offset, unsigned char* buffer, std::size_t size) {
  while (size > 0) {
    auto n = file.readAt(offset, buffer, size);
    if (!n) return fail(n.error());
    if (*n == 0) return false;
    offset += *n;
    buffer += *n;
    size -= *n;
  }
  return true;
}

// Where the central directory lies, taken from the end records.
struct DirectoryLocation {
  std::uint64_t Offset = 0;  // as recorded
  std::uint64_t Size = 0;    // as recorded
  std::uint64_t Count = 0;
  bool Zip64 = false;
  std::uint64_t End = 0;  // the (ZIP64) end record: the directory ends before it
};

struct EndRecordFields {
  std::uint16_t Disk = 0;
  std::uint16_t DirectoryDisk = 0;
  std::uint16_t DiskCount = 0;
};

Result<bool> hasSignature(File& file, std::uint64_t offset, std::uint32_t signature) {
  unsigned char bytes[4];
  auto got = readExact(file, offset, bytes, sizeof bytes);
  if (!got) return fail(got.error());
  return *got && Cursor(bytes).u32() == signature;
}

}  // namespace

// The ZIP64 end record is consulted only when the end record needs it (one
// of its fields saturated), and its locator must lie after the directory
// that the end record describes: a comment inside the directory may hold
// the same bytes. The record is looked for right before the locator, where
// every writer puts it, and at the offset that the locator records.
static Status readZip64End(File& file, const EndRecordFields& end, DirectoryLocation& dir,
                           const std::string& damaged) {
  const bool saturated = end.Disk == 0xffff || end.DirectoryDisk == 0xffff ||
                         end.DiskCount == 0xffff || dir.Count == 0xffff || dir.Size == 0xffffffff ||
                         dir.Offset == 0xffffffff;
  if (!saturated || dir.End < kZip64LocatorSize + kZip64EndSize) return {};
  const std::uint64_t locatorAt = dir.End - kZip64LocatorSize;
  if (dir.Size != 0xffffffff && dir.Offset != 0xffffffff && dir.Offset + dir.Size > locatorAt) {
    return {};
  }
  unsigned char locator[kZip64LocatorSize];
  auto got = readExact(file, locatorAt, locator, sizeof locator);
  if (!got) return fail(got.error());
  Cursor loc(locator);
  if (!*got || loc.u32() != kZip64LocatorSignature) return {};
  loc.u32();  // disk holding the ZIP64 end record
  const std::uint64_t recorded = loc.u64();

  for (std::uint64_t recordAt : {locatorAt - kZip64EndSize, recorded}) {
    if (recordAt > locatorAt - kZip64EndSize) continue;
    unsigned char record[kZip64EndSize];
    got = readExact(file, recordAt, record, sizeof record);
    if (!got) return fail(got.error());
    Cursor end64(record);
    if (!*got || end64.u32() != kZip64EndSignature) continue;
    end64.u64();  // size of the rest of the record
    end64.u16();  // version made by
    end64.u16();  // version needed
    end64.u32();  // number of this disk
    end64.u32();  // disk where the directory starts
    end64.u64();  // entries on this disk
    dir.Count = end64.u64();
    dir.Size = end64.u64();
    dir.Offset = end64.u64();
    dir.Zip64 = true;
    dir.End = recordAt;
    return {};
  }
  return fail(damaged);
}

// Searches the last 64 KiB and a bit for the end record: it sits before a
// comment of at most 65535 bytes, so the search goes backwards from the end.
static Result<DirectoryLocation> locateDirectory(File& file, std::uint64_t fileSize,
                                                 const std::string& path) {
  const std::string notZip = "zip " + path + ": not a ZIP archive";
  const std::string damaged = "zip " + path + ": damaged central directory";
  if (fileSize < kEndSize) return fail(notZip);

  const std::size_t tailSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndSize + kMaxCommentSize));
  const std::uint64_t tailStart = fileSize - tailSize;
  std::vector<unsigned char> tail(tailSize);
  auto got = readExact(file, tailStart, tail.data(), tail.size());
  if (!got) return fail(got.error());
  if (!*got) return fail(notZip);

  for (std::size_t pos = tailSize - kEndSize + 1; pos-- > 0;) {
    Cursor record{std::span<const unsigned char>(tail).subspan(pos)};
    if (record.u32() != kEndSignature) continue;
    EndRecordFields end;
    end.Disk = record.u16();
    end.DirectoryDisk = record.u16();
    end.DiskCount = record.u16();
    DirectoryLocation dir;
    dir.Count = record.u16();
    dir.Size = record.u32();
    dir.Offset = record.u32();
    const std::uint16_t commentSize = record.u16();
    if (commentSize > record.remaining()) continue;  // a stray signature inside the comment
    dir.End = tailStart + pos;
    if (Status zip64 = readZip64End(file, end, dir, damaged); !zip64) return fail(zip64.error());
    return dir;
  }
  return fail(notZip);
}

// Where the directory really starts. As a rule that is the recorded offset.
// When bytes were put in front of the archive (a self-extracting program)
// without the offsets being adjusted, the directory is found instead right
// before the end record, as far from it as its recorded size; then every
// recorded offset is short by the same amount, returned as `base`.
static Result<std::uint64_t> directoryBase(File& file, const DirectoryLocation& dir,
                                           const std::string& damaged) {
  if (dir.Offset <= dir.End) {
    auto found = hasSignature(file, dir.Offset, kCentralHeaderSignature);
    if (!found) return fail(found.error());
    if (*found) return 0;
  }
  if (dir.Size < dir.End && dir.Offset < dir.End - dir.Size) {
    auto found = hasSignature(file, dir.End - dir.Size, kCentralHeaderSignature);
    if (!found) return fail(found.error());
    if (*found) return dir.End - dir.Size - dir.Offset;
  }
  return fail(damaged);
}

// Replaces the saturated 32-bit fields of `entry` with the values of its
// ZIP64 extra field; false when that field lacks a needed value. Without a
// ZIP64 extra field a saturated value is the real one: an entry of exactly
// 4 GiB - 1 bytes in an archive that is not in ZIP64 format.
static bool applyZip64Extra(std::span<const unsigned char> extra, ZipEntry& entry,
                            bool needUncompressed, bool needCompressed, bool needOffset) {
  Cursor fields(extra);
  while (fields.remaining() >= 4) {
    const std::uint16_t id = fields.u16();
    const std::uint16_t size = fields.u16();
    auto body = fields.bytes(size);
    if (!fields.ok()) break;  // a malformed trailing field; treat as absent
    if (id != kZip64ExtraId) continue;
    Cursor zip64(body);
    if (needUncompressed) entry.UncompressedSize = zip64.u64();
    if (needCompressed) entry.CompressedSize = zip64.u64();
    if (needOffset) entry.LocalHeaderOffset = zip64.u64();
    return zip64.ok();
  }
  return true;
}

// Reads the records from `start` up to the end record. The recorded size
// is not trusted to cut them: writers get it wrong, and the count decides.
static Result<std::vector<ZipEntry>> readDirectory(File& file, const DirectoryLocation& dir,
                                                   std::uint64_t start, const std::string& path) {
  const std::string damaged = "zip " + path + ": damaged central directory";
  // Every record takes at least kCentralHeaderSize bytes, which bounds the
  // count by the file's real size before anything is allocated for it.
  if (start > dir.End || dir.Count > (dir.End - start) / kCentralHeaderSize) return fail(damaged);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(dir.End - start));
  auto got = readExact(file, start, bytes.data(), bytes.size());
  if (!got) return fail(got.error());
  if (!*got) return fail(damaged);

  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<std::size_t>(dir.Count));
  Cursor records(bytes);
  while (records.remaining() >= 4 && (!dir.Zip64 || entries.size() < dir.Count)) {
    Cursor record = records;
    if (record.u32() != kCentralHeaderSignature) break;
    ZipEntry entry;
    entry.VersionMadeBy = record.u16();
    record.u16();  // version needed
    entry.Flags = record.u16();
    entry.Method = record.u16();
    record.u32();  // modification time and date
    entry.Crc32 = record.u32();
    const std::uint32_t compressed = record.u32();
    const std::uint32_t uncompressed = record.u32();
    const std::uint16_t nameSize = record.u16();
    const std::uint16_t extraSize = record.u16();
    const std::uint16_t commentSize = record.u16();
    record.u16();  // disk where the entry starts
    record.u16();  // internal attributes
    entry.ExternalAttributes = record.u32();
    const std::uint32_t offset = record.u32();
    auto name = record.bytes(nameSize);
    auto extra = record.bytes(extraSize);
    record.bytes(commentSize);
    if (!record.ok()) return fail(damaged);

    entry.Name.assign(name.begin(), name.end());
    entry.CompressedSize = compressed;
    entry.UncompressedSize = uncompressed;
    entry.LocalHeaderOffset = offset;
    if (!applyZip64Extra(extra, entry, uncompressed == 0xffffffff, compressed == 0xffffffff,
                         offset == 0xffffffff)) {
      return fail(damaged);
    }
    entries.push_back(std::move(entry));
    records = record;
  }
  // Writers without ZIP64 support let the 16-bit count wrap around; the
  // records themselves are the authority then.
  const std::uint64_t found = entries.size();
  if (dir.Zip64 ? found != dir.Count : (found & 0xffff) != dir.Count) return fail(damaged);
  return entries;
}

// Moves the entries' offsets by `base` and checks that each entry's local
// header and data lie before the directory and apart from every other
// entry's: an archive whose entries share one stream would expand far
// beyond its size. Only the smallest extent is known here (a local header holds at
// least kLocalHeaderSize bytes); openEntry checks the real one. Returns the
// entries' header offsets, sorted.
static Result<std::vector<std::uint64_t>> placeEntries(std::vector<ZipEntry>& entries,
                                                       std::uint64_t base,
                                                       std::uint64_t directoryStart,
                                                       const std::string& path) {
  const std::string damaged = "zip " + path + ": damaged central directory";
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // start, end
  extents.reserve(entries.size());
  for (ZipEntry& entry : entries) {
    if (entry.LocalHeaderOffset > directoryStart - base) return fail(damaged);
    entry.LocalHeaderOffset += base;
    const std::uint64_t room = directoryStart - entry.LocalHeaderOffset;
    if (room < kLocalHeaderSize || entry.CompressedSize > room - kLocalHeaderSize) {
      return fail(damaged);
    }
    extents.emplace_back(entry.LocalHeaderOffset,
                         entry.LocalHeaderOffset + kLocalHeaderSize + entry.CompressedSize);
  }
  std::sort(extents.begin(), extents.end());
  std::vector<std::uint64_t> starts;
  starts.reserve(extents.size());
  for (std::size_t i = 0; i < extents.size(); i++) {
    if (i > 0 && extents[i].first < extents[i - 1].second) {
      return fail("zip " + path + ": " + kOverlap);
    }
    starts.push_back(extents[i].first);
  }
  return starts;
}

Result<ZipReader> ZipReader::open(const std::string& path) {
  auto file = File::openRead(path);
  if (!file) return fail(file.error());
  auto size = file->size();
  if (!size) return fail(size.error());

  auto dir = locateDirectory(*file, *size, path);
  if (!dir) return fail(dir.error());
  ZipReader zip;
  zip.path_ = path;
  if (dir->Count == 0 && dir->Size == 0) {
    zip.file_ = std::move(*file);
    return zip;
  }
  auto base = directoryBase(*file, *dir, "zip " + path + ": damaged central directory");
  if (!base) return fail(base.error());
  const std::uint64_t start = dir->Offset + *base;
  auto entries = readDirectory(*file, *dir, start, path);
  if (!entries) return fail(entries.error());
  auto starts = placeEntries(*entries, *base, start, path);
  if (!starts) return fail(starts.error());

  zip.file_ = std::move(*file);
  zip.entries_ = std::move(*entries);
  zip.entryStarts_ = std::move(*starts);
  zip.directoryStart_ = start;
  return zip;
}

struct ZipEntryReader::State {
  File* Archive = nullptr;
  std::string ErrorPrefix;  // "zip <archive>: <entry>: "
  ZipEntry Entry;
  std::uint64_t DataOffset = 0;  // first byte of the entry's stored data
  std::uint64_t Consumed = 0;    // stored bytes read so far
  std::uint64_t Produced = 0;    // bytes handed out so far
  std::uint32_t Crc = 0;
  bool Deflated = false;
  bool StreamEnded = false;
  bool Finished = false;
  std::unique_ptr<Error> Failed;
  z_stream Inflater{};
  std::vector<unsigned char> Input;

  ~State() {
    if (Deflated) inflateEnd(&Inflater);
  }

  std::unexpected<Error> failWith(std::string_view what) {
    Failed = std::make_unique<Error>(ErrorPrefix + std::string(what));
    return fail(*Failed);
  }
  std::unexpected<Error> failWith(Error error) {
    Failed = std::make_unique<Error>(std::move(error));
    return fail(*Failed);
  }

  Result<std::size_t> readStored(unsigned char* buffer, std::size_t size);
  Result<std::size_t> readDeflated(unsigned char* buffer, std::size_t size);
  Result<std::size_t> account(const unsigned char* data, std::size_t size);
  Status finish();
};

Result<ZipEntryReader> ZipReader::openEntry(const ZipEntry& entry) {
  const std::string prefix = "zip " + path_ + ": " + entry.Name + ": ";
  if (entry.Method != 0 && entry.Method != 8) {
    return fail(prefix + "unsupported compression method " + std::to_string(entry.Method));
  }
  unsigned char header[kLocalHeaderSize];
  auto got = readExact(file_, entry.LocalHeaderOffset, header, sizeof header);
  if (!got) return fail(got.error());
  Cursor local(header);
  if (!*got || local.u32() != kLocalHeaderSignature) return fail(prefix + "damaged local header");
  local.bytes(22);  // versions, flags, method, time, CRC-32, sizes: the directory has the say
  const std::uint16_t nameSize = local.u16();
  const std::uint16_t extraSize = local.u16();

  auto state = std::make_unique<ZipEntryReader::State>();
  state->Archive = &file_;
  state->ErrorPrefix = prefix;
  state->Entry = entry;
  state->DataOffset = entry.LocalHeaderOffset + kLocalHeaderSize + nameSize + extraSize;
  // The data must end before the next entry's header, or the directory.
  const auto next =
      std::upper_bound(entryStarts_.begin(), entryStarts_.end(), entry.LocalHeaderOffset);
  const std::uint64_t limit = next == entryStarts_.end() ? directoryStart_ : *next;
  if (state->DataOffset > limit || entry.CompressedSize > limit - state->DataOffset) {
    return fail(prefix + (next == entryStarts_.end() ? "damaged local header" : kOverlap));
  }
  if (entry.Method == 8) {
    if (inflateInit2(&state->Inflater, -MAX_WBITS) != Z_OK) return fail(prefix + "out of memory");
    state->Deflated = true;
    state->Input.resize(kInputBufferSize);
  }
  return ZipEntryReader(std::move(state));
}

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

void ZipEntryReader::close() { state_.reset(); }

Result<std::size_t> ZipEntryReader::read(void* buffer, std::size_t size) {
  if (!state_) return fail("zip: read from a closed entry");
  State& s = *state_;
  if (s.Failed) return fail(*s.Failed);
  if (s.Finished || size == 0) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  return s.Deflated ? s.readDeflated(out, size) : s.readStored(out, size);
}

Result<std::size_t> ZipEntryReader::State::readStored(unsigned char* buffer, std::size_t size) {
  const std::uint64_t left = Entry.CompressedSize - Consumed;
  if (left == 0) {
    if (auto done = finish(); !done) return fail(done.error());
    return 0;
  }
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
  auto n = Archive->readAt(DataOffset + Consumed, buffer, want);
  if (!n) return failWith(n.error());
  if (*n == 0) return failWith("unexpected end of data");
  Consumed += *n;
  return account(buffer, *n);
}

Result<std::size_t> ZipEntryReader::State::readDeflated(unsigned char* buffer, std::size_t size) {
  // Each round either consumes input, produces output, or ends in an error,
  // so damaged data can never make this loop spin.
  while (!StreamEnded) {
    if (Inflater.avail_in == 0 && Consumed < Entry.CompressedSize) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(Input.size(), Entry.CompressedSize - Consumed));
      auto n = Archive->readAt(DataOffset + Consumed, Input.data(), want);
      if (!n) return failWith(n.error());
      if (*n == 0) return failWith("unexpected end of data");
      Consumed += *n;
      Inflater.next_in = Input.data();
      Inflater.avail_in = static_cast<uInt>(*n);
    }
    const bool inputLeft = Inflater.avail_in > 0 || Consumed < Entry.CompressedSize;
    Inflater.next_out = buffer;
    Inflater.avail_out = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
    const uInt room = Inflater.avail_out;
    const int ret = inflate(&Inflater, Z_NO_FLUSH);
    const std::size_t produced = room - Inflater.avail_out;
    if (ret == Z_STREAM_END) {
      StreamEnded = true;
    } else if (ret == Z_MEM_ERROR) {
      return failWith("out of memory");
    } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
      return failWith("damaged Deflate data");
    } else if (produced == 0 && !inputLeft) {
      return failWith("unexpected end of data");
    }
    if (produced > 0) return account(buffer, produced);
  }
  if (auto done = finish(); !done) return fail(done.error());
  return 0;
}

Result<std::size_t> ZipEntryReader::State::account(const unsigned char* data, std::size_t size) {
  Produced += size;
  if (Produced > Entry.UncompressedSize) return failWith("more data than recorded");
  Crc = static_cast<std::uint32_t>(crc32_z(Crc, data, size));
  return size;
}

Status ZipEntryReader::State::finish() {
  if (Produced != Entry.UncompressedSize) return failWith("less data than recorded");
  if (Entry.hasDataDescriptor()) {
    // The descriptor follows the stored data; its signature is optional and
    // its sizes may be 4 or 8 bytes wide, so only its CRC-32 is compared.
    unsigned char descriptor[8];
    auto got =
        readExact(*Archive, DataOffset + Entry.CompressedSize, descriptor, sizeof descriptor);
    if (!got) return failWith(got.error());
    if (!*got) return failWith("damaged data descriptor");
    Cursor fields(descriptor);
    std::uint32_t crc = fields.u32();
    if (crc == kDataDescriptorSignature) crc = fields.u32();
    if (crc != Entry.Crc32) return failWith("CRC-32 mismatch");
  }
  if ((Entry.Crc32 != 0 || Entry.hasDataDescriptor()) && Crc != Entry.Crc32) {
    return failWith("CRC-32 mismatch");
  }
  Finished = true;
  return {};
}

}  // namespace pw
