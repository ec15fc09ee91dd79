// Lock files: one process at a time may hold a given lock file. The lock
// goes with the process: when it ends, however it ends, the system lets go.
// One implementation per platform: lock_posix.cpp (flock) and
// lock_windows.cpp (a handle that shares nothing).
#pragma once

#include <optional>
#include <string>

#include "util/error.h"

namespace pw {

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  /// Takes the lock file at `path`, creating it when missing; its folder
  /// must exist. Gives no lock (nullopt) when another process holds it, an
  /// error when the file cannot be opened for another reason.
  [[nodiscard]] static Result<std::optional<FileLock>> tryAcquire(const std::string& path);

  /// Lets go of the lock; later calls do nothing. The file stays.
  void release();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE
#else
  int fd_ = -1;
#endif
};

}  // namespace pw
