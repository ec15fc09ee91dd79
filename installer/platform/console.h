// The program's whole console (its colour set-up: console_mode.h): banner, the coloured line
// kinds, reading a typed line and the closing pause.
//
// Everything goes to standard output as UTF-8 with "\n" line ends and is
// written at once, never held back. Texts passed in are written verbatim.
// Write failures are ignored everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

/// Writes the six-line banner for the mod server `host`.
void printBanner(std::string_view host);

/// "\033[96m\033[1m  [<index>/<total>] <text>\033[0m\n".
void printStep(std::int64_t index, std::int64_t total, std::string_view text);
/// "\033[92m  [OK] <text>\033[0m\n".
void printSuccess(std::string_view text);
/// "\033[91m  [BLAD] <text>\033[0m\n".
void printError(std::string_view text);
/// "\033[93m  [!] <text>\033[0m\n".
void printWarning(std::string_view text);
/// Opens a package line, without a line end:
/// "\033[90m  [<label>]\033[0m <name> \033[90mv<version>\033[0m".
void printModProgress(std::string_view name, std::string_view version, std::string_view label);
/// Closes a package line: "\033[92m OK\033[0m\n".
void printModOK();
/// Closes a package line: "\033[91m BLAD: <text>\033[0m\n".
void printModFail(std::string_view text);
/// Closes the line of a package already in place:
/// "\033[92m OK\033[0m\033[90m (bez zmian)\033[0m\n".
void printModUnchanged();
/// A package removed because the server no longer lists it, in the
/// warnings' colour:
/// "\033[93m  [-] <name> usuniety (nie ma go juz na serwerze)\033[0m\n".
void printModRemoved(std::string_view name);
/// A line end alone.
void printBlankLine();

/// The width in columns of the console (or terminal) that standard output
/// is; nullopt when it is none.
std::optional<int> consoleColumns();

/// The column where the next character written goes on the current line
/// (0 first): characters written since the last line end, colour
/// sequences aside, less the backspaces.
std::size_t outputColumn();

/// A download's progress, shown at the end of an open package line on a
/// terminal: " <n>%" when the size is known, else " <x.y> MB".
std::string progressText(std::uint64_t received, std::optional<std::uint64_t> total);

/// The progress field at the end of an open package line. show() puts a
/// new text in place of the one shown before, clear() takes it away; both
/// move back with backspaces and blank out what is left over, in one write,
/// and write nothing when nothing changes. The text must be ASCII. On a
/// console `width` columns wide, a text that would reach the last column
/// is not shown (the line would wrap, and backspaces cannot go back across
/// the wrap).
class LineProgress {
 public:
  explicit LineProgress(std::optional<int> width = consoleColumns()) : width_(width) {}
  void show(std::string_view text);
  void clear() { show({}); }

 private:
  std::optional<int> width_;
  std::string shown_;
};
/// Writes `text` exactly as it is.
void writeText(std::string_view text);

/// Reads one line of standard input with a fresh scanner: the text before
/// the line feed (or the end of input), less one carriage return directly
/// before it. Empty when the input has ended, reading fails, or more than
/// 65,535 bytes come before the line feed. Input read beyond the line is
/// discarded.
std::string readLine();

/// Waits for a line feed on standard input and throws the line away. False
/// when the input ended (or failed) before one came.
bool waitForEnter();

/// Writes a blank line and the grey "Nacisnij Enter aby zamknac..." prompt,
/// waits for a line feed (or the end of input, or a read error) and ends
/// the process with `code`.
[[noreturn]] void waitExit(int code);

// ---------------------------------------------------------------------------
// The pieces behind the operations above, for tests and for the platform
// files.

/// The banner's bytes for `host`. The host starts in column 18 of a 52-column
/// frame; a host longer than the frame's 34 columns pushes the right border
/// out, one blank after the host.
std::string bannerText(std::string_view host);

/// Receives every byte the line kinds write.
using OutputSink = std::function<void(std::string_view)>;
/// Sends console output to `sink` from now on; an empty sink restores
/// standard output. Returns the sink that was in use (empty for standard
/// output).
OutputSink setOutputSink(OutputSink sink);

/// Reads up to `size` bytes into `buffer`: the count read, 0 at the end of
/// input, negative on failure.
using InputSource = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

/// Reads lines one after another from one input, keeping what a read
/// brought beyond a line for the next call (several typed answers may come
/// in one read of a pipe). Reads first ask for 4,096 bytes; the buffer
/// doubles up to 65,536 bytes, and each read asks for its free room.
class LineScanner {
 public:
  explicit LineScanner(InputSource read) : read_(std::move(read)) {}

  /// The next line: the text before the line feed (or the end of input),
  /// less one carriage return directly before it. Empty for an empty line
  /// and for a line of more than 65,535 bytes, whose rest is then skipped.
  /// nullopt once the input has ended with no text left, or a read failed.
  std::optional<std::string> next();

 private:
  bool fill();

  InputSource read_;
  std::string buffer_;
  std::size_t capacity_ = 0;
  bool ended_ = false;
  bool skippingLongLine_ = false;
};

/// readLine over `read`: one line of a fresh LineScanner, the empty text
/// in place of nullopt.
std::string readLineFrom(const InputSource& read);

/// The wait of waitExit over `read`: reads chunks of up to 4,096 bytes until
/// one holds a line feed, the input ends or a read fails. True when a line
/// feed came.
bool skipLineFrom(const InputSource& read);

// Platform layer: console_posix.cpp / console_windows.cpp.

/// True when standard output is a terminal: a Windows console, or a POSIX
/// terminal device.
bool stdoutIsTerminal();
/// Writes all of `bytes` to standard output; failures are ignored. Where
/// standard output is a Windows console, the text goes to it as UTF-16.
void writeStdout(std::string_view bytes);
/// Reads standard input as an InputSource does; a Windows console's typed
/// text arrives as UTF-8.
std::ptrdiff_t readStdin(char* buffer, std::size_t size);
/// Ends the process with `code`.
[[noreturn]] void exitProcess(int code);

}  // namespace pw
