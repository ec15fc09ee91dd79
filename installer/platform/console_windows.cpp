// Standard input and output on Windows. A console gets and gives UTF-16,
// whatever its code page; files and pipes carry the bytes unchanged.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/win32.h"

namespace pw {

namespace {

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

void writeConsole(HANDLE out, std::string_view bytes) {
  constexpr std::size_t kChunk = 8192;
  std::wstring text = win::widen(bytes);
  std::wstring_view left = text;
  while (!left.empty()) {
    std::size_t chunk = std::min(left.size(), kChunk);
    // Never split a surrogate pair between two writes.
    if (chunk < left.size() && IS_HIGH_SURROGATE(left[chunk - 1])) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(out, left.data(), static_cast<DWORD>(chunk), &written,
                       /*lpReserved=*/nullptr) ||
        written == 0)
      return;
    left.remove_prefix(written);
  }
}

// Console input converted to UTF-8 may hold more bytes than the caller asked
// for; the rest waits here for the next read, as unread typing would wait in
// the console itself.
std::string& pendingInput() {
  static std::string pending;
  return pending;
}

std::ptrdiff_t readConsole(HANDLE in, char* buffer, std::size_t size) {
  std::string& pending = pendingInput();
  if (pending.empty()) {
    constexpr std::size_t kMaxChars = 1024;
    wchar_t wide[kMaxChars + 1];
    DWORD want = static_cast<DWORD>(std::clamp<std::size_t>(size / 3, 1, kMaxChars));
    DWORD got = 0;
    if (!ReadConsoleW(in, wide, want, &got, /*pInputControl=*/nullptr)) return -1;
    if (got == 0) return 0;
    if (IS_HIGH_SURROGATE(wide[got - 1])) {
      DWORD more = 0;
      if (ReadConsoleW(in, wide + got, 1, &more, /*pInputControl=*/nullptr)) got += more;
    }
    // Ctrl+Z at the start of a read is the console's end of input.
    if (wide[0] == 0x1A) return 0;
    pending = win::narrow(std::wstring_view(wide, got));
  }
  std::size_t take = std::min(size, pending.size());
  std::memcpy(buffer, pending.data(), take);
  pending.erase(0, take);
  return static_cast<std::ptrdiff_t>(take);
}

}  // namespace

bool stdoutIsTerminal() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && isConsole(out);
}

std::optional<int> consoleColumns() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info) ||
      info.dwSize.X <= 0) {
    return std::nullopt;
  }
  // Text wraps at the buffer's width, whatever part of it the window shows.
  return info.dwSize.X;
}

void writeStdout(std::string_view bytes) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  if (isConsole(out)) {
    writeConsole(out, bytes);
    return;
  }
  constexpr std::size_t kChunk = 1 << 20;
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kChunk));
    if (!WriteFile(out, bytes.data(), chunk, &written, /*lpOverlapped=*/nullptr) || written == 0)
      return;
    bytes.remove_prefix(written);
  }
}

std::ptrdiff_t readStdin(char* buffer, std::size_t size) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return -1;
  if (isConsole(in)) return readConsole(in, buffer, size);
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
  if (!ReadFile(in, buffer, want, &got, /*lpOverlapped=*/nullptr)) {
    // The writer of a pipe closing its end is the end of input.
    DWORD error = GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

void exitProcess(int code) { std::exit(code); }

}  // namespace pw
