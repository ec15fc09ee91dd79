// Reading ZIP archives: the central directory, and each entry's data as a
// stream that checks the recorded size and CRC-32 as it goes.
//
// Supported: stored (method 0) and Deflate (method 8) entries, ZIP64 end
// records and extra fields, data descriptors. Entry names are kept exactly
// as stored; deciding where an entry may be written is the caller's task.
// Damaged or truncated input gives an error, never undefined behaviour, and
// what is allocated stays in proportion to the file's real size.
//
// Error texts read "zip <archive>: <what>" for the archive as a whole and
// "zip <archive>: <entry name>: <what>" for one entry; read failures of the
// file itself come unchanged from fs.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "util/error.h"

namespace pw {

/// One central directory record, as stored (ZIP64 values already applied).
struct ZipEntry {
  std::string Name;
  std::uint16_t VersionMadeBy = 0;  // upper byte: host system that wrote it
  std::uint16_t Flags = 0;
  std::uint16_t Method = 0;
  std::uint32_t Crc32 = 0;
  std::uint64_t CompressedSize = 0;
  std::uint64_t UncompressedSize = 0;
  std::uint64_t LocalHeaderOffset = 0;
  std::uint32_t ExternalAttributes = 0;

  bool hasDataDescriptor() const { return (Flags & 0x0008) != 0; }
};

class ZipEntryReader;

/// An open archive. Owns the archive file; closed by close() or the
/// destructor.
class ZipReader {
 public:
  /// Opens the archive and reads its central directory. Fails when the file
  /// cannot be read, has no end of central directory record, or when the
  /// end records or the directory are inconsistent with the file. Bytes in
  /// front of the archive (a self-extracting program) are allowed, and the
  /// entries' offsets moved past them, when the directory is found right
  /// before the end record. Fails with "zip <archive>: wpisy archiwum
  /// nachodza na siebie" when two entries' headers and data overlap (or
  /// reach into the directory): such archives expand far beyond their size.
  [[nodiscard]] static Result<ZipReader> open(const std::string& path);

  /// The entries in central directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  /// Opens the data of `entry` (one of entries()) for reading. Fails when
  /// the method is neither 0 nor 8, the local header is damaged, or the
  /// data would run into the next entry ("wpisy archiwum nachodza na
  /// siebie", after the entry's prefix). The
  /// reader refers to this archive, which must stay open (and not be moved)
  /// while the reader is used.
  [[nodiscard]] Result<ZipEntryReader> openEntry(const ZipEntry& entry);

  void close() { file_.close(); }

 private:
  std::string path_;
  File file_;
  std::vector<ZipEntry> entries_;
  std::vector<std::uint64_t> entryStarts_;  // local header offsets, sorted
  std::uint64_t directoryStart_ = 0;
};

/// The decompressed data of one entry. Every read checks that no more than
/// the recorded size comes out; the read that reaches the end checks that
/// exactly the recorded size came out, the data descriptor when the entry
/// has one, and the CRC-32 (skipped when the recorded CRC-32 is zero and
/// there is no data descriptor). Only after those checks does read return 0.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  /// Reads up to `size` bytes (`size` above zero); 0 means the entry ended
  /// and passed every check. After an error every later read fails alike.
  [[nodiscard]] Result<std::size_t> read(void* buffer, std::size_t size);

  /// Releases the decompressor; later reads fail. Never fails.
  void close();

 private:
  friend class ZipReader;
  struct State;
  explicit ZipEntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pw
