#include "zip/unzip.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/interrupt.h"
#include "util/path.h"
#include "zip/zip_reader.h"

namespace pw {

namespace {

constexpr std::size_t kCopyBufferSize = 64 * 1024;
constexpr std::uint64_t kMebibyte = 1024 * 1024;

struct EntryMode {
  bool Directory = false;
  unsigned Permissions = 0;  // the nine bits of octal 777
};

// Host systems in the upper byte of version-made-by.
constexpr unsigned kHostMsDos = 0;
constexpr unsigned kHostUnix = 3;
constexpr unsigned kHostNtfs = 11;
constexpr unsigned kHostVfat = 14;
constexpr unsigned kHostOsX = 19;

EntryMode entryMode(const ZipEntry& entry) {
  EntryMode mode;
  const unsigned host = entry.VersionMadeBy >> 8;
  const std::uint32_t attributes = entry.ExternalAttributes;
  if (host == kHostMsDos || host == kHostNtfs || host == kHostVfat) {
    mode.Directory = (attributes & 0x10) != 0;
    mode.Permissions = mode.Directory ? 0777 : 0666;
    if (attributes & 0x01) mode.Permissions &= ~0222u;
  } else if (host == kHostUnix || host == kHostOsX) {
    const std::uint32_t unixMode = attributes >> 16;
    mode.Directory = (unixMode & 0170000) == 0040000;
    mode.Permissions = unixMode & 0777;
  }
  if (entry.Name.ends_with('/')) mode.Directory = true;
  return mode;
}

// Names that Windows does not take as a plain file in the folder: device
// names open the device itself (with any extension, and with spaces before
// it: "aux .log" is the serial port too), a colon selects a drive or an
// alternate data stream, and a trailing dot or space is silently dropped,
// so the file would land under another name. A NUL byte ends the name at
// the system call, so what follows it is no part of the name at all.
bool isWindowsSpecialElement(std::string_view element) {
  if (element.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos) return true;
  if (element.ends_with('.') || element.ends_with(' ')) return true;
  return isWindowsDeviceName(element);
}

// An entry may be written when its target path is the cleaned destination
// itself or lies below it (byte for byte), and no element below the
// destination is one that Windows would treat specially. The same rule
// holds on every system, so an archive unpacks alike everywhere.
bool isWritableTarget(const std::string& root, const std::string& target) {
  if (target == root) return true;
  if (!target.starts_with(root) || target.size() <= root.size() + 1 ||
      target[root.size()] != kPathSeparator) {
    return false;
  }
  std::string_view relative(target);
  relative.remove_prefix(root.size() + 1);
  while (!relative.empty()) {
    const std::size_t end = relative.find(kPathSeparator);
    if (isWindowsSpecialElement(relative.substr(0, end))) return false;
    if (end == std::string_view::npos) break;
    relative.remove_prefix(end + 1);
  }
  return true;
}

// The nearest folder at or above `path` that exists: the volume that will
// hold `path` once it is made.
std::string nearestExistingDir(const std::string& path) {
  std::string dir = cleanPath(path);
  for (;;) {
    if (dirExists(dir)) return dir;
    std::string parent = parentDir(dir);
    if (parent == dir || parent.empty()) return dir;
    dir = std::move(parent);
  }
}

std::string mebibytesRoundedUp(std::uint64_t bytes) {
  return std::to_string(bytes / kMebibyte + (bytes % kMebibyte != 0)) + " MiB";
}

// The entries that will be written may each fill their recorded size and
// no more (the reader checks that), so their sum must fit on the volume
// before anything is written. Entries that are passed over take nothing.
Status checkFreeSpace(const ZipReader& zip, const std::string& root, const std::string& destDir) {
  std::uint64_t needed = 0;
  for (const ZipEntry& entry : zip.entries()) {
    if (!isWritableTarget(root, joinPath({destDir, entry.Name})) || entryMode(entry).Directory) {
      continue;
    }
    needed += std::min(entry.UncompressedSize, UINT64_MAX - needed);
  }
  if (needed == 0) return {};
  auto free = freeSpace(nearestExistingDir(destDir));
  if (!free) return fail(free.error());
  if (needed <= *free) return {};
  return fail("za malo miejsca na dysku: po rozpakowaniu archiwum zajmie " +
              mebibytesRoundedUp(needed) + ", a wolne jest " + std::to_string(*free / kMebibyte) +
              " MiB");
}

Status copyEntry(FileSystem& fs, ZipEntryReader& from, File& to,
                 std::vector<unsigned char>& buffer) {
  for (;;) {
    if (interruptRequested()) return fail(interruptedError());
    auto n = from.read(buffer.data(), buffer.size());
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    if (auto written = fs.write(to, buffer.data(), *n); !written) return written;
  }
}

}  // namespace

bool isDirectoryEntry(const ZipEntry& entry) { return entryMode(entry).Directory; }

bool unpacksEntry(const std::string& destDir, const std::string& entryName) {
  return isWritableTarget(cleanPath(destDir), joinPath({destDir, entryName}));
}

Status unzip(FileSystem& fs, const std::string& archivePath, const std::string& destDir,
             const std::set<std::string>& skipFiles) {
  auto zip = ZipReader::open(archivePath);
  if (!zip) return fail(zip.error());

  const std::string root = cleanPath(destDir);
  if (Status space = checkFreeSpace(*zip, root, destDir); !space) return space;
  std::vector<unsigned char> buffer(kCopyBufferSize);
  std::string lastParent;
  for (const ZipEntry& entry : zip->entries()) {
    const std::string target = joinPath({destDir, entry.Name});
    if (!isWritableTarget(root, target)) continue;

    const EntryMode mode = entryMode(entry);
    if (mode.Directory) {
      (void)makeDirs(fs, target);  // a file that needs it fails to open instead
      continue;
    }
    // Entries of one folder mostly come together; a folder made once stays
    // a folder, since unpacking removes nothing and a file cannot take its
    // place. A file left out still brings its folder, as it would have.
    std::string parent = parentDir(target);
    if (parent != lastParent) {
      (void)makeDirs(fs, parent);
      lastParent = std::move(parent);
    }
    if (skipFiles.contains(std::string(baseName(target)))) continue;

    auto file = fs.create(target, mode.Permissions);
    if (!file) return fail(file.error());
    auto data = zip->openEntry(entry);
    if (!data) return fail(data.error());  // the empty file stays; the caller removes the tree
    Status copied = copyEntry(fs, *data, *file, buffer);
    data->close();
    file->close();
    if (!copied) return copied;
  }
  return {};
}

Status unzip(const std::string& archivePath, const std::string& destDir) {
  return unzip(nativeFileSystem(), archivePath, destDir, {});
}

}  // namespace pw
