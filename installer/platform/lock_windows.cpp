// Lock files on Windows: the file held open sharing nothing but deletion, so
// no other process can open it until this one closes it or ends, while the
// run itself can still remove the folder that holds it.
#include <utility>

#include "platform/lock.h"
#include "platform/win32.h"

namespace pw {

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

Result<std::optional<FileLock>> FileLock::tryAcquire(const std::string& path) {
  HANDLE handle = CreateFileW(win::apiPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_DELETE, /*lpSecurityAttributes=*/nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) return std::optional<FileLock>();
    return fail(win::windowsError("open " + path, code));
  }
  FileLock lock;
  lock.handle_ = handle;
  return std::optional<FileLock>(std::move(lock));
}

void FileLock::release() {
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
}

}  // namespace pw
