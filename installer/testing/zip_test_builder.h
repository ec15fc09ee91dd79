// Test support: writes ZIP archives byte by byte, including shapes that no
// well-behaved tool writes (wrong sizes, wrong CRC-32, hostile names).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Tests describe entries with designated initializers and leave the rest to
// the defaults; g++ 12 warns about exactly that (fixed in later versions).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace pw::ziptest {

struct TestEntry {
  std::string Name;
  std::string Data;
  std::uint16_t Method = 0;              // 0 stored, 8 Deflate, else raw Data
  std::uint16_t VersionMadeBy = 0x031e;  // Unix, 3.0
  std::uint32_t ExternalAttributes = 0100644u << 16;
  bool DataDescriptor = false;
  bool Zip64 = false;                             // sizes and offset only in a ZIP64 extra field
  std::optional<std::uint32_t> Crc;               // recorded CRC-32 instead of the real one
  std::optional<std::uint64_t> UncompressedSize;  // recorded size instead of the real one
  std::optional<std::string> RawData;             // stored bytes instead of the encoded Data
  std::string Comment;                            // the directory record's comment
};

struct TestArchiveOptions {
  bool Zip64End = false;               // ZIP64 end record and locator
  std::optional<std::uint64_t> Count;  // recorded entry count instead of the real one
  std::string Comment;
};

// Compresses `data` at the best level; `windowBits` picks the wrapping as
// zlib's deflateInit2 takes it (negative: none, 16 + bits: gzip).
inline std::string deflateWith(const std::string& data, int windowBits) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string deflateRaw(const std::string& data) { return deflateWith(data, -MAX_WBITS); }

inline void put16(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 2; i++) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
inline void put32(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 4; i++) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
inline void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; i++) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The offset of the central directory record of entry `index`.
inline std::size_t directoryRecord(const std::string& zip, std::size_t index) {
  std::size_t at = zip.find("PK\x01\x02");
  for (; index > 0; index--) at = zip.find("PK\x01\x02", at + 1);
  return at;
}

inline std::string buildZip(const std::vector<TestEntry>& entries,
                            const TestArchiveOptions& options = {}) {
  std::string out;
  std::string directory;
  for (const TestEntry& e : entries) {
    const std::string stored = e.RawData ? *e.RawData : e.Method == 8 ? deflateRaw(e.Data) : e.Data;
    const std::uint32_t crc =
        e.Crc ? *e.Crc
              : static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(e.Data.data()), e.Data.size()));
    const std::uint64_t size = e.UncompressedSize ? *e.UncompressedSize : e.Data.size();
    const std::uint64_t offset = out.size();
    const std::uint16_t flags = e.DataDescriptor ? 0x0008 : 0;

    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, flags);
    put16(out, e.Method);
    put32(out, 0);
    put32(out, e.DataDescriptor ? 0 : crc);
    put32(out, e.DataDescriptor ? 0 : stored.size());
    put32(out, e.DataDescriptor ? 0 : size);
    put16(out, e.Name.size());
    put16(out, 0);
    out += e.Name;
    out += stored;
    if (e.DataDescriptor) {
      put32(out, 0x08074b50);
      put32(out, crc);
      put32(out, stored.size());
      put32(out, size);
    }

    std::string extra;
    if (e.Zip64) {
      put16(extra, 0x0001);
      put16(extra, 24);
      put64(extra, size);
      put64(extra, stored.size());
      put64(extra, offset);
    }
    put32(directory, 0x02014b50);
    put16(directory, e.VersionMadeBy);
    put16(directory, e.Zip64 ? 45 : 20);
    put16(directory, flags);
    put16(directory, e.Method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, e.Zip64 ? 0xffffffff : stored.size());
    put32(directory, e.Zip64 ? 0xffffffff : size);
    put16(directory, e.Name.size());
    put16(directory, extra.size());
    put16(directory, e.Comment.size());
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, e.ExternalAttributes);
    put32(directory, e.Zip64 ? 0xffffffff : offset);
    directory += e.Name;
    directory += extra;
    directory += e.Comment;
  }

  const std::uint64_t directoryOffset = out.size();
  const std::uint64_t count = options.Count ? *options.Count : entries.size();
  out += directory;
  if (options.Zip64End) {
    const std::uint64_t recordOffset = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, directory.size());
    put64(out, directoryOffset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, recordOffset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, options.Zip64End ? 0xffff : count);
  put16(out, options.Zip64End ? 0xffff : count);
  put32(out, options.Zip64End ? 0xffffffff : directory.size());
  put32(out, options.Zip64End ? 0xffffffff : directoryOffset);
  put16(out, options.Comment.size());
  out += options.Comment;
  return out;
}

}  // namespace pw::ziptest
