// Lock files on POSIX systems: flock on an open descriptor, which the
// kernel drops when the process ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/lock.h"
#include "platform/posix_error.h"

namespace pw {

// The source is left with -1, so its destructor closes nothing and the lock keeps a single owner.
FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

Result<std::optional<FileLock>> FileLock::tryAcquire(const std::string& path) {
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
  // the flock on after this process ends.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(posixError("open " + path, errno));
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may overwrite errno.
    int code = errno;
    if (code == EINTR) continue;
    ::close(fd);
    // Another holder is an expected outcome, so it is a success with an empty optional.
    if (code == EWOULDBLOCK) return std::optional<FileLock>();
    return fail(posixError("lock " + path, code));
  }
  FileLock lock;
  lock.fd_ = fd;
  return std::optional<FileLock>(std::move(lock));
}

void FileLock::release() {
  // Closing the descriptor is what drops the flock.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace pw
