/*
 * Carries text between the program's UTF-8 strings and the UTF-16 of the Windows API. Environment
 * values and system error messages pass through widen and narrow here. Most calls come in pairs,
 * the first asking for the size and the second filling a buffer of that size.
 */
#include "platform/win32.h"

namespace pw::win {

std::wstring widen(std::string_view text) {
  // The API treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return {};
  // The length is passed explicitly, so no terminator is needed in text or counted in n.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::optional<std::string> environmentVariable(std::string_view name) {
  std::wstring wide = widen(name);
  // Cleared first, because a "not found" left by an earlier call would make an empty variable look
  // unset.
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  // The variable may change between the two calls; a value that no longer
  // fits reads as empty rather than cut short.
  DWORD written = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  // On success the count leaves out the terminator: "abc" gives size 4 and written 3. A count of
  // size or more means that the value has grown.
  if (written == 0 || written >= size) return std::string();
  value.resize(written);
  return narrow(value);
}

std::string errorMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own memory in buffer, hence the cast
  // and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments
  // are given.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      /*lpSource=*/nullptr, code, /*dwLanguageId=*/0, reinterpret_cast<wchar_t*>(&buffer),
      /*nSize=*/0, /*Arguments=*/nullptr);
  std::wstring message;
  if (n != 0 && buffer != nullptr) message.assign(buffer, n);
  if (buffer != nullptr) LocalFree(buffer);
  // The final full stop goes too: "Access is denied.\r\n" becomes "Access is denied".
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  if (message.empty()) return "error " + std::to_string(code);
  return narrow(message);
}

Error windowsError(std::string_view context, DWORD code) {
  Error error(std::string(context) + ": " + errorMessage(code));
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
      code == ERROR_USER_MAPPED_FILE)
    error.setKind(ErrorKind::FileInUse);
  // The kind lets a caller recognise a full disk without matching message text, which depends on
  // the system's language.
  if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) error.setKind(ErrorKind::DiskFull);
  return error;
}

}  // namespace pw::win
