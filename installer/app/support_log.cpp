#include "app/support_log.h"

#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "net/url.h"
#include "util/path.h"
#include "util/text.h"
#include "util/utf8.h"

namespace pw {
namespace {

// The first of `bases` that is an absolute path for `flavor`; empty when
// none is.
std::string_view firstAbsolute(std::initializer_list<std::string_view> bases, ExeFlavor flavor) {
  for (std::string_view base : bases) {
    if (isAbsolutePath(base, flavor)) return base;
  }
  return {};
}

// Control characters would break the line structure or, as escape
// sequences, colour a console that shows the file; malformed UTF-8 would
// make the whole file unreadable as UTF-8 to some editors.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedRune r = decodeRune(text);
    if (!r.valid) {
      appendRune(out, kReplacementChar);
    } else if (r.rune < 0x20 || (r.rune >= 0x7F && r.rune <= 0x9F)) {
      out.push_back(' ');
    } else {
      out.append(text.substr(0, r.size));
    }
    text.remove_prefix(r.size);
  }
  return out;
}

std::string secondsText(std::chrono::milliseconds took) {
  const long long ms = took.count() < 0 ? 0 : static_cast<long long>(took.count());
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", ms / 1000, ms % 1000);
  return text;
}

}  // namespace

std::string supportLogPath(ExeFlavor flavor, const LogDirSources& sources) {
  if (flavor == ExeFlavor::Windows) {
    std::string_view base =
        firstAbsolute({sources.LocalAppData, sources.KnownLocalAppData}, ExeFlavor::Windows);
    if (base.empty()) return {};
    return joinPathWith({base, "Pakwright", "pakwright.log"}, '\\');
  }
  if (isAbsolutePath(sources.XdgStateHome, ExeFlavor::Posix)) {
    return joinPathWith({sources.XdgStateHome, "pakwright", "pakwright.log"}, '/');
  }
  if (isAbsolutePath(sources.Home, ExeFlavor::Posix)) {
    return joinPathWith({sources.Home, ".local", "state", "pakwright", "pakwright.log"}, '/');
  }
  return {};
}

std::string previousLogPath(std::string_view path) { return std::string(path) + ".1"; }

std::string withoutUserInfoOf(std::string_view text, std::string_view url) {
  Result<Url> parsed = parseUrl(url);
  if (!parsed || !parsed->HasUser) return std::string(text);
  // The longest forms first, so that a shorter one never leaves part of a
  // longer one behind.
  std::vector<std::string> forms;
  if (parsed->HasPassword) {
    forms.push_back(parsed->User + ":" + parsed->Password + "@");
    forms.push_back(parsed->User + ":***@");
  }
  if (!parsed->User.empty()) forms.push_back(parsed->User + "@");
  std::string out(text);
  for (const std::string& form : forms) {
    for (std::size_t at = out.find(form); at != std::string::npos; at = out.find(form, at)) {
      out.erase(at, form.size());
    }
  }
  return out;
}

std::string packageLogLine(const PackageLogEntry& entry) {
  const Mod& mod = entry.Package;
  std::string line =
      "Paczka " + mod.FullName + " v" + mod.Version + ": " + removeUserInfo(mod.DownloadURL);
  if (entry.Digest) {
    line += ", " + std::to_string(entry.Digest->Bytes) + " B, SHA-256 " + entry.Digest->Sha256;
  }
  if (entry.Unchanged) return line + ": bez zmian";
  line += ", " + secondsText(entry.Took) + " s";
  if (entry.Error.empty()) return line + ": OK";
  return line + ": BLAD: " + withoutUserInfoOf(entry.Error, mod.DownloadURL);
}

SupportLog::~SupportLog() { close(); }

Status SupportLog::open(FileSystem& fs, const std::string& path) {
  close();
  if (path.empty()) return fail("brak folderu na dziennik");
  if (Status made = makeDirs(fs, parentDir(path)); !made) return made;
  // The previous run's log is what a player may still be asked for; a
  // failure to keep it costs only that, and this run is still logged.
  if (Result<EntryType> type = fs.entryType(path); type && *type == EntryType::File) {
    (void)fs.replace(path, previousLogPath(path));
  }
  Result<File> file = fs.create(path, 0644);
  if (!file) return fail(std::move(file.error()));
  std::lock_guard lock(mutex_);
  fs_ = &fs;
  file_ = std::move(*file);
  path_ = path;
  healthy_ = true;
  return {};
}

void SupportLog::write(std::string_view text) noexcept {
  std::lock_guard lock(mutex_);
  if (!healthy_ || !file_.isOpen()) return;
  try {
    const std::string line =
        utcTimeText(std::chrono::system_clock::now()) + "  " + printable(text) + "\n";
    if (fs_->write(file_, line.data(), line.size())) return;
  } catch (const std::bad_alloc&) {
    // Out of memory: the log ends here, like after a failed write.
  }
  healthy_ = false;
  file_.close();
}

std::optional<std::string> SupportLog::writtenPath() const {
  std::lock_guard lock(mutex_);
  if (!healthy_) return std::nullopt;
  return path_;
}

void SupportLog::close() {
  std::lock_guard lock(mutex_);
  file_.close();
}

}  // namespace pw
