// The support log: a plain-text account of what one run did, kept in the
// player's own state folder so that the mod server's admin can ask for it
// when a run fails. Writing it never changes the run: a log that cannot be
// written is simply not written.
//
// The file is UTF-8 without colour codes, one line per event, each line
// starting with its time in UTC ("2026-12-14T15:13:09Z"). Lines go to the
// file as they are written, so a run that dies leaves what it did so far.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/mod.h"
#include "install/archive_check.h"
#include "platform/fs.h"
#include "util/error.h"
#include "util/exe_lookup.h"

namespace pw {

/// What decides where the log goes; empty when unset.
struct LogDirSources {
  std::string LocalAppData;       // Windows: %LOCALAPPDATA%
  std::string KnownLocalAppData;  // Windows: the Local AppData known folder
  std::string XdgStateHome;       // POSIX: $XDG_STATE_HOME
  std::string Home;               // POSIX: $HOME
};

/// The log's path by the rules of `flavor`'s platform, or the empty text
/// when there is no place for it. Windows: <base>\Pakwright\pakwright.log,
/// the base being LocalAppData when it is an absolute path, else
/// KnownLocalAppData when that is. POSIX: <base>/pakwright/pakwright.log,
/// the base being XdgStateHome when it is absolute (a relative one is
/// ignored), else Home/.local/state when Home is absolute.
std::string supportLogPath(ExeFlavor flavor, const LogDirSources& sources);

/// The log's path on this machine: supportLogPath with this platform's
/// rules and sources (support_log_posix.cpp, support_log_windows.cpp).
std::string nativeSupportLogPath();

/// The file that keeps the previous run's log: `path` followed by ".1".
std::string previousLogPath(std::string_view path);

/// `text` with every kind of user information the address `url` carries
/// ("user:password@", "user:***@", "user@") taken out; unchanged when the
/// address carries none.
std::string withoutUserInfoOf(std::string_view text, std::string_view url);

/// How one package of the run ended, for its log line.
struct PackageLogEntry {
  explicit PackageLogEntry(const Mod& package) : Package(package) {}

  const Mod& Package;
  /// The downloaded archive's length and SHA-256, when the download got
  /// that far.
  std::optional<ArchiveDigest> Digest;
  std::chrono::milliseconds Took{0};
  bool Unchanged = false;  // already in place: neither downloaded nor installed
  /// The failure's text; empty when the package installed.
  std::string Error;
};

/// The package's line: "Paczka <FullName> v<Version>: <URL without user
/// information>", then ", <n> B, SHA-256 <hex>" when the digest is known,
/// ", <seconds> s" unless unchanged, then ": OK", ": bez zmian" or
/// ": BLAD: <error>" (the user information of the URL left out of it too).
std::string packageLogLine(const PackageLogEntry& entry);

/// One run's log file. A default-made log is closed and writes nothing.
class SupportLog {
 public:
  SupportLog() = default;
  ~SupportLog();
  SupportLog(const SupportLog&) = delete;
  SupportLog& operator=(const SupportLog&) = delete;

  /// Starts the log at `path` through `fs`: makes the missing folders,
  /// keeps an earlier log as previousLogPath(path) (replacing the one there)
  /// and starts the file empty. On failure the log stays closed. `fs` must
  /// outlive the log.
  [[nodiscard]] Status open(FileSystem& fs, const std::string& path);

  /// Writes one line: the time (utcTimeText), two spaces and `text`, control
  /// characters (escape sequences' ESC among them) shown as spaces and
  /// malformed UTF-8 as U+FFFD. After a write fails nothing more is
  /// written. Never throws; safe to call from several threads.
  void write(std::string_view text) noexcept;

  /// The log's path while it is open or closed after every line went in;
  /// nullopt when it never opened or a write failed.
  std::optional<std::string> writtenPath() const;

  /// Closes the file; later writes do nothing.
  void close();

 private:
  mutable std::mutex mutex_;
  FileSystem* fs_ = nullptr;
  File file_;
  std::string path_;
  bool healthy_ = false;
};

}  // namespace pw
