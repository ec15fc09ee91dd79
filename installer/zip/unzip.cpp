#include "zip/unzip.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/interrupt.h"
#include "util/path.h"
#include "util/text.h"
#include "zip/zip_reader.h"

namespace pw {

namespace {

constexpr std::size_t kCopyBufferSize = 64 * 1024;
constexpr std::uint64_t kMebibyte = 1024 * 1024;

// Installed files are ordinary files, whatever mode the archive gives
// them: the umask applies on POSIX, and none is read-only on Windows.
constexpr unsigned kFileMode = 0666;

// Host systems in the upper byte of version-made-by.
constexpr unsigned kHostMsDos = 0;
constexpr unsigned kHostUnix = 3;
constexpr unsigned kHostNtfs = 11;
constexpr unsigned kHostVfat = 14;
constexpr unsigned kHostOsX = 19;

bool directoryByAttributes(const ZipEntry& entry) {
  const unsigned host = entry.VersionMadeBy >> 8;
  const std::uint32_t attributes = entry.ExternalAttributes;
  if (host == kHostMsDos || host == kHostNtfs || host == kHostVfat) return (attributes & 0x10) != 0;
  if (host == kHostUnix || host == kHostOsX) return ((attributes >> 16) & 0170000) == 0040000;
  return false;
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

// One entry to unpack and where it goes.
struct Planned {
  const ZipEntry* Entry = nullptr;
  bool Directory = false;
  std::string Source;  // its own path below the destination, cleaned
  std::string Target;  // where it is written
};

std::vector<Planned> planEntries(const ZipReader& zip, const std::string& root,
                                 const std::string& destDir, const EntryPlacement& place) {
  std::vector<Planned> plan;
  for (const ZipEntry& entry : zip.entries()) {
    const std::string target = joinPath({destDir, entry.Name});
    if (!isWritableTarget(root, target)) continue;
    const std::string relative = target.size() > root.size() ? target.substr(root.size() + 1) : "";
    const bool directory = isDirectoryEntry(entry);
    std::optional<std::string> placed =
        place ? place(entry, directory, relative) : std::optional<std::string>(relative);
    if (!placed) continue;
    plan.push_back({&entry, directory, relative, joinPath({destDir, *placed})});
  }
  return plan;
}

// Two files of different names that the placement puts at one path (as
// Windows matches names) would overwrite each other; the same name twice
// is the archive's own affair, and identical data harms nothing.
Status checkNoClash(const std::vector<Planned>& plan) {
  std::map<std::string, const Planned*> byTarget;
  for (const Planned& planned : plan) {
    if (planned.Directory) continue;
    auto [it, added] = byTarget.emplace(toLowerSimple(planned.Target), &planned);
    if (added) continue;
    const Planned& other = *it->second;
    const bool sameData = other.Entry->UncompressedSize == planned.Entry->UncompressedSize &&
                          other.Entry->Crc32 == planned.Entry->Crc32;
    if (sameData || toLowerSimple(other.Source) == toLowerSimple(planned.Source)) continue;
    return fail("pliki archiwum " + quotedText(other.Entry->Name) + " i " +
                quotedText(planned.Entry->Name) + " trafilyby w to samo miejsce");
  }
  return {};
}

// The entries that will be written may each fill their recorded size and
// no more (the reader checks that), so their sum must fit on the volume
// before anything is written. Entries that are passed over take nothing.
Status checkFreeSpace(const std::vector<Planned>& plan, const std::string& destDir) {
  std::uint64_t needed = 0;
  for (const Planned& planned : plan) {
    if (planned.Directory) continue;
    needed += std::min(planned.Entry->UncompressedSize, UINT64_MAX - needed);
  }
  if (needed == 0) return {};
  auto free = freeSpace(nearestExistingDir(destDir));
  if (!free) return fail(free.error());
  if (needed <= *free) return {};
  return fail(Error("za malo miejsca na dysku: po rozpakowaniu archiwum zajmie " +
                        mebibytesRoundedUp(needed) + ", a wolne jest " +
                        std::to_string(*free / kMebibyte) + " MiB",
                    ErrorKind::DiskFull));
}

// A fault in reading the archive is the archive's (damaged, or of a form
// not supported) unless its kind says otherwise.
Error archiveFault(Error error) {
  if (error.kind() == ErrorKind::Other) error.setKind(ErrorKind::BadPackage);
  return error;
}

Status copyEntry(FileSystem& fs, ZipEntryReader& from, File& to,
                 std::vector<unsigned char>& buffer) {
  for (;;) {
    if (interruptRequested()) return fail(interruptedError());
    auto n = from.read(buffer.data(), buffer.size());
    if (!n) return fail(archiveFault(n.error()));
    if (*n == 0) return {};
    if (auto written = fs.write(to, buffer.data(), *n); !written) return written;
  }
}

}  // namespace

bool isDirectoryEntry(const ZipEntry& entry) {
  return entry.Name.ends_with('/') || directoryByAttributes(entry);
}

bool unpacksEntry(const std::string& destDir, const std::string& entryName) {
  return isWritableTarget(cleanPath(destDir), joinPath({destDir, entryName}));
}

Status unzip(FileSystem& fs, const std::string& archivePath, const std::string& destDir,
             const EntryPlacement& place) {
  auto zip = ZipReader::open(archivePath);
  if (!zip) return fail(archiveFault(zip.error()));

  const std::vector<Planned> plan = planEntries(*zip, cleanPath(destDir), destDir, place);
  if (Status clash = checkNoClash(plan); !clash) return clash;
  if (Status space = checkFreeSpace(plan, destDir); !space) return space;
  std::vector<unsigned char> buffer(kCopyBufferSize);
  std::string lastParent;
  for (const Planned& planned : plan) {
    if (planned.Directory) {
      (void)makeDirs(fs, planned.Target);  // a file that needs it fails to open instead
      continue;
    }
    // Entries of one folder mostly come together; a folder made once stays
    // a folder, since unpacking removes nothing and a file cannot take its
    // place.
    std::string parent = parentDir(planned.Target);
    if (parent != lastParent) {
      (void)makeDirs(fs, parent);
      lastParent = std::move(parent);
    }
    auto file = fs.create(planned.Target, kFileMode);
    if (!file) return fail(file.error());
    auto data = zip->openEntry(*planned.Entry);
    if (!data)
      return fail(archiveFault(data.error()));  // the empty file stays; the caller removes the tree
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
