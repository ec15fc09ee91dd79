// Private to the *_windows.cpp files: the Windows headers and the helpers
// they share. Never include this from a portable header.
#pragma once
#ifndef _WIN32
#error "win32.h is for Windows sources only"
#endif

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/long_path.h"

namespace pw::win {

/// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view text);
/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

/// The value of the environment variable `name`: nullopt when it is not
/// set, "" when it is set to nothing.
std::optional<std::string> environmentVariable(std::string_view name);

/// The system's message for a Win32 error code, without the trailing line
/// end; "error <code>" when the system has none.
std::string errorMessage(DWORD code);

/// An error reading "<context>: <system's message>". Sharing and lock
/// violations, and a file mapped by a running program, mark it as a file in
/// use.
Error windowsError(std::string_view context, DWORD code);

/// The form of the UTF-8 `path` that goes to the wide-character file APIs:
/// the path itself while its full path is of ordinary length, else the
/// "\\?\" form of the full path (see long_path.h). Every path that the
/// program opens, lists, makes or removes goes through it.
std::wstring apiPath(std::string_view path, PathUse use = PathUse::Access);

/// Owns a HANDLE; closes it on destruction. Accepts both null and
/// INVALID_HANDLE_VALUE as "no handle".
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }
  void reset(HANDLE handle = nullptr) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace pw::win
