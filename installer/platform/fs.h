// File system access. The free functions are the platform's own, one
// implementation per platform (fs_posix.cpp, fs_windows.cpp) with the
// portable parts in fs.cpp. Paths are UTF-8; on Windows they go to the
// wide-character APIs, with the "\\?\" form for paths too long for the
// ordinary one. Errors read like "open <path>: <system's message>".
//
// FileSystem puts the operations that installing uses behind one interface,
// so that a test can hand in a file system that fails on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace pw {

/// True exactly when the path's attributes can be read and say it is a
/// directory; links are followed. Any failure, the empty path included,
/// gives false.
bool dirExists(const std::string& path);

/// Reads the whole file into memory.
[[nodiscard]] Result<std::string> readFile(const std::string& path);

/// Appends the names of the folder's entries ("." and ".." left out), in
/// the order the system gives them, to `names`. On failure `names` holds
/// what was listed before it.
[[nodiscard]] Status listDir(const std::string& path, std::vector<std::string>& names);

enum class EntryType { File, Directory, Symlink, Other };

/// The type of the entry at `path` itself; a link is not followed (a
/// junction on Windows counts as Symlink).
[[nodiscard]] Result<EntryType> entryType(const std::string& path);

/// What a file's attributes say of it: its size in bytes and its last
/// modification time (nanoseconds since 1970-01-01 UTC; on Windows in
/// steps of 100 ns).
struct FileStat {
  std::uint64_t Size = 0;
  std::int64_t ModifiedTime = 0;
};

/// The attributes of the entry at `path` itself; a link is not followed.
[[nodiscard]] Result<FileStat> fileStat(const std::string& path);

/// One entry of a folder as listing it tells: its name, its type as
/// entryType gives it, and, for an entry that is not a folder, its
/// attributes as fileStat gives them (a link is not followed). A folder's
/// Stat is zero.
struct DirEntry {
  std::string Name;
  EntryType Type = EntryType::Other;
  FileStat Stat;
};

/// Appends the folder's entries ("." and ".." left out), in the order the
/// system gives them, to `entries`: listDir with each entry's type and
/// attributes, at the cost of one attribute read per entry that is not a
/// folder at most (none on Windows, where the listing carries them). An
/// entry that goes while the folder is listed is left out. On failure
/// `entries` holds what was listed before it.
[[nodiscard]] Status listDirEntries(const std::string& path, std::vector<DirEntry>& entries);

/// Makes the folder and all missing parents (mode 0755, no effect on
/// Windows). An existing folder is success.
[[nodiscard]] Status makeDirs(const std::string& path);

/// The bytes that this process may still write to the volume that holds
/// the existing folder `path` (quotas and reserved blocks taken off).
[[nodiscard]] Result<std::uint64_t> freeSpace(const std::string& path);

/// Makes one folder whose parent exists (mode 0755). An existing folder is
/// success; anything else of that name is an error.
[[nodiscard]] Status makeDir(const std::string& path);

/// Moves a file or a folder to `to` on the same volume. Never replaces:
/// when `to` exists the move fails and nothing changes.
[[nodiscard]] Status renamePath(const std::string& from, const std::string& to);

/// Removes one file (read-only included) or one empty folder. A missing
/// path is success.
[[nodiscard]] Status removePath(const std::string& path);

/// The system's temporary folder.
std::string tempDir();

/// Makes a fresh folder in the system's temporary folder named `prefix`
/// followed by the decimal digits of a random unsigned 32-bit number; on a
/// name clash draws again, at most 10,000 attempts in all. Returns its path.
[[nodiscard]] Result<std::string> makeTempDir(const std::string& prefix);

/// Removes the path with everything in it, read-only entries included. A
/// link (or junction) inside is removed as a link; its target is untouched.
/// A missing path is success.
[[nodiscard]] Status removeTree(const std::string& path);

/// Moves the file `from` to `to` on the same file system, replacing a file
/// at `to`. Fails with "rename <from>: <system's message>".
[[nodiscard]] Status moveFile(const std::string& from, const std::string& to);

/// An open file; closed by close() or the destructor.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  /// Opens an existing file for reading.
  [[nodiscard]] static Result<File> openRead(const std::string& path);
  /// Opens for reading and writing, creating the file when missing (with
  /// `mode`; on Windows a mode without the owner's write bit 0200 makes the
  /// new file read-only) and truncating it when it exists (an existing file
  /// keeps its attributes).
  [[nodiscard]] static Result<File> create(const std::string& path, unsigned mode);
  /// Opens for writing at the end, creating the file when missing (with
  /// `mode`, as create()); every write lands after what the file holds.
  [[nodiscard]] static Result<File> openAppend(const std::string& path, unsigned mode);

  /// Reads up to `size` bytes; 0 means end of file.
  [[nodiscard]] Result<std::size_t> read(void* buffer, std::size_t size);
  /// Reads up to `size` bytes starting at byte `offset` of the file; 0 means
  /// `offset` is at or past the end. Whether the position used by read()
  /// moves is unspecified.
  [[nodiscard]] Result<std::size_t> readAt(std::uint64_t offset, void* buffer, std::size_t size);
  /// The file's current size in bytes.
  [[nodiscard]] Result<std::uint64_t> size();
  /// Writes all `size` bytes; a short write is an error.
  [[nodiscard]] Status writeAll(const void* buffer, std::size_t size);
  /// Returns once what was written is on the disk.
  [[nodiscard]] Status flush();
  /// Closes the file; later calls do nothing. A failure to close is ignored.
  void close();

  bool isOpen() const;

 private:
  std::string path_;
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE; INVALID_HANDLE_VALUE never stored
#else
  int fd_ = -1;
#endif
};

/// The file system as installing sees it. Every method of this base class
/// is the platform's own operation of the same name above; a subclass may
/// stand in for any of them (tests make them fail on demand).
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual bool dirExists(const std::string& path);
  [[nodiscard]] virtual Status listDir(const std::string& path, std::vector<std::string>& names);
  [[nodiscard]] virtual Status listDirEntries(const std::string& path,
                                              std::vector<DirEntry>& entries);
  [[nodiscard]] virtual Result<EntryType> entryType(const std::string& path);
  [[nodiscard]] virtual Status makeDir(const std::string& path);
  [[nodiscard]] virtual Result<std::string> makeTempDir(const std::string& prefix);
  [[nodiscard]] virtual Result<File> openRead(const std::string& path);
  [[nodiscard]] virtual Result<File> create(const std::string& path, unsigned mode);
  [[nodiscard]] virtual Result<File> openAppend(const std::string& path, unsigned mode);
  /// file.writeAll(), so that a stand-in sees every write.
  [[nodiscard]] virtual Status write(File& file, const void* buffer, std::size_t size);
  /// file.flush().
  [[nodiscard]] virtual Status flush(File& file);
  [[nodiscard]] virtual Status rename(const std::string& from, const std::string& to);
  /// moveFile(): moves a file over an existing one.
  [[nodiscard]] virtual Status replace(const std::string& from, const std::string& to);
  [[nodiscard]] virtual Result<FileStat> fileStat(const std::string& path);
  [[nodiscard]] virtual Status remove(const std::string& path);
  [[nodiscard]] virtual Status removeTree(const std::string& path);
};

/// The platform's file system.
FileSystem& nativeFileSystem();

/// makeDirs through `fs`: the missing parents first, then the folder.
[[nodiscard]] Status makeDirs(FileSystem& fs, const std::string& path);

/// readFile through `fs`.
[[nodiscard]] Result<std::string> readFile(FileSystem& fs, const std::string& path);

/// Writes `text` to the file `path` whole or not at all, through `fs`: into
/// the new file `fresh` (made with `mode`) first, which then replaces
/// `path`. `fresh` is removed when a step fails.
[[nodiscard]] Status writeFileReplacing(FileSystem& fs, const std::string& path,
                                        const std::string& fresh, std::string_view text,
                                        unsigned mode);

}  // namespace pw
