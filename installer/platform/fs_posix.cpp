// The file system on POSIX systems, through the plain system calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/posix_error.h"

namespace pw {
namespace {

constexpr std::size_t kListBufferSize = 32 * 1024;  // what readdir asks for at once

// Every error of this file reads "<operation> <path>: <system's message>".
Error pathError(std::string_view op, const std::string& path, int code) {
  return posixError(std::string(op) + " " + path, code);
}

std::string childPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Reads the names in an open folder; takes over `fd` (closed here).
Status readNames(int fd, const std::string& path, std::vector<std::string>& names) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int code = errno;
    ::close(fd);
    return fail(pathError("open", path, code));
  }
  Status result;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) result = fail(pathError("readdir", path, errno));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  closedir(dir);
  return result;
}

EntryType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

FileStat statOf(const struct stat& st) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  return FileStat{static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanosPerSecond +
                      static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// Makes sure the owner may list, enter and change the folder, so that its
// entries can be removed even when it was left read-only.
void makeDirWritable(int parentFd, const char* name, mode_t mode) {
  constexpr mode_t kNeeded = S_IRUSR | S_IWUSR | S_IXUSR;
  if ((mode & kNeeded) != kNeeded) fchmodat(parentFd, name, (mode & 07777) | kNeeded, 0);
}

// Removes everything inside the open folder `dirFd` (shown as `path` in
// errors). Works relative to folder descriptors and never follows a link,
// so no link can lead the removal out of the tree. Keeps going after a
// failure and returns the first one.
Status removeContents(int dirFd, const std::string& path) {
  std::vector<std::string> names;
  int listFd = dup(dirFd);
  if (listFd < 0) return fail(pathError("open", path, errno));
  Status result = readNames(listFd, path, names);
  auto keepFirst = [&result](Status status) {
    if (result && !status) result = std::move(status);
  };
  for (const std::string& name : names) {
    const std::string child = childPath(path, name);
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) keepFirst(fail(pathError("lstat", child, errno)));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      makeDirWritable(dirFd, name.c_str(), st.st_mode);
      int childFd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (childFd < 0) {
        keepFirst(fail(pathError("open", child, errno)));
        continue;
      }
      keepFirst(removeContents(childFd, child));
      ::close(childFd);
      if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        keepFirst(fail(pathError("remove", child, errno)));
    } else if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
      keepFirst(fail(pathError("remove", child, errno)));
    }
  }
  return result;
}

}  // namespace

bool dirExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::uint64_t> freeSpace(const std::string& path) {
  struct statvfs volume;
  if (statvfs(path.c_str(), &volume) != 0) return fail(pathError("statvfs", path, errno));
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

Status listDir(const std::string& path, std::vector<std::string>& names) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));
  return readNames(fd, path, names);
}

Status listDirEntries(const std::string& path, std::vector<DirEntry>& entries) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));
  // getdents64 straight away spares readdir's attribute read of the folder
  // itself, and tells each entry's type: only what is not a folder has its
  // attributes read, relative to the open folder, so that the kernel does
  // not walk the whole path again for every entry.
  alignas(dirent64) char buffer[kListBufferSize];
  Status result;
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0) result = fail(pathError("readdir", path, errno));
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (entry->d_type == DT_DIR) {
        entries.push_back({std::string(name), EntryType::Directory, {}});
        continue;
      }
      struct stat st;
      if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since the listing
        result = fail(pathError("lstat", childPath(path, std::string(name)), errno));
        break;
      }
      const EntryType type = typeOf(st.st_mode);
      entries.push_back(
          {std::string(name), type, type == EntryType::Directory ? FileStat{} : statOf(st)});
    }
    if (!result) break;
  }
  ::close(fd);
  return result;
}

Result<EntryType> entryType(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return fail(pathError("lstat", path, errno));
  return typeOf(st.st_mode);
}

Result<FileStat> fileStat(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return fail(pathError("lstat", path, errno));
  return statOf(st);
}

Status makeDir(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(pathError("mkdir", path, ENOTDIR));
  }
  if (mkdir(path.c_str(), 0755) != 0) {
    int code = errno;
    // Someone else may have made it meanwhile.
    if (code == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(pathError("mkdir", path, code));
  }
  return {};
}

Status renamePath(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int code = errno;
  if (code == EINVAL || code == ENOSYS) {
    // A file system without the no-replace flag: look first. Only this
    // program touches its own folders, so nothing comes in between.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) return fail(pathError("rename", from, EEXIST));
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    code = errno;
  }
  return fail(pathError("rename", from, code));
}

Status removePath(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(pathError("lstat", path, errno));
  }
  const int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
  if (unlinkat(AT_FDCWD, path.c_str(), flags) != 0 && errno != ENOENT)
    return fail(pathError("remove", path, errno));
  return {};
}

std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

Result<std::string> makeTempDir(const std::string& prefix) {
  const std::string base = childPath(tempDir(), prefix);
  for (int attempt = 0; attempt < 10'000; ++attempt) {
    std::uint32_t number = 0;
    if (getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number)) {
      int code = errno;
      if (code == EINTR) continue;
      return fail(pathError("getrandom", base, code));
    }
    // mkdir either makes the folder or fails: no other process can slip in
    // between the choice of the name and the folder's creation.
    std::string path = base + std::to_string(number);
    if (mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return fail(pathError("mkdir", path, errno));
  }
  return fail(pathError("mkdirtemp", base + "*", EEXIST));
}

Status removeTree(const std::string& given) {
  // "link/" would make lstat and open look through the link; the link
  // itself is what goes.
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(pathError("lstat", path, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return fail(pathError("remove", path, errno));
    return {};
  }
  makeDirWritable(AT_FDCWD, path.c_str(), st.st_mode);
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));
  Status result = removeContents(fd, path);
  ::close(fd);
  if (rmdir(path.c_str()) != 0 && errno != ENOENT && result)
    result = fail(pathError("remove", path, errno));
  return result;
}

Status moveFile(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return fail(pathError("rename", from, errno));
  return {};
}

File::File(File&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() { close(); }

Result<File> File::openRead(const std::string& path) {
  File file;
  file.path_ = path;
  file.fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd_ < 0) return fail(pathError("open", path, errno));
  return file;
}

Result<File> File::create(const std::string& path, unsigned mode) {
  File file;
  file.path_ = path;
  file.fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (file.fd_ < 0) return fail(pathError("open", path, errno));
  return file;
}

Result<File> File::openAppend(const std::string& path, unsigned mode) {
  File file;
  file.path_ = path;
  file.fd_ =
      open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
  if (file.fd_ < 0) return fail(pathError("open", path, errno));
  return file;
}

Status File::flush() {
  if (fsync(fd_) != 0) return fail(pathError("fsync", path_, errno));
  return {};
}

Result<std::size_t> File::read(void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(pathError("read", path_, errno));
  }
}

Result<std::size_t> File::readAt(std::uint64_t offset, void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(pathError("read", path_, errno));
  }
}

Result<std::uint64_t> File::size() {
  struct stat st;
  if (fstat(fd_, &st) != 0) return fail(pathError("stat", path_, errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Status File::writeAll(const void* buffer, std::size_t size) {
  const char* p = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("write", path_, errno));
    }
    if (n == 0) return fail(Error("write " + path_ + ": short write"));
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool File::isOpen() const { return fd_ >= 0; }

}  // namespace pw
