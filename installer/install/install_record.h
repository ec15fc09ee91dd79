// The install record: what the program put into a game folder, so that a
// later run can tell unchanged packages from changed ones and remove the
// packages the server no longer lists. Kept as JSON beside the program's
// other state in the game folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/json.h"

namespace pw {

class JsonCursor;

/// The record's file name inside the program's state folder.
inline constexpr std::string_view kInstallRecordName = "installed.json";
/// The new record while it is written, before it replaces the old one.
inline constexpr std::string_view kInstallRecordNewName = "installed.json.new";
/// The changes made since the record was last written whole, one line each.
inline constexpr std::string_view kInstallJournalName = "installed.journal";

enum class PackageKind { Loader, Mod };

/// One file a package put in place: its path relative to the game folder,
/// elements joined by "/", with the size and modification time it had then.
struct RecordedFile {
  std::string Path;
  std::uint64_t Size = 0;
  std::int64_t ModifiedTime = 0;
};

/// A configuration file a package shipped, with the SHA-256 (lower-case
/// hex) of the bytes this program last wrote at that path.
struct RecordedConfig {
  std::string Path;
  std::string Sha256;
};

/// One installed package as the catalogue described it when it was
/// installed, with the SHA-256 of the archive it came from.
struct RecordedPackage {
  PackageKind Kind = PackageKind::Mod;
  std::string FullName;
  std::string Version;
  std::string DownloadURL;
  std::string Sha256;
  /// The folders the package owns (BepInEx/<part>/<FullName>), relative to
  /// the game folder, "/" between elements; none for a loader.
  std::vector<std::string> Folders;
  /// Every file it placed, configuration files aside.
  std::vector<RecordedFile> Files;
  std::vector<RecordedConfig> Configs;
  /// Read from a record of the earlier layout, where a mod landed whole in
  /// its plugin folder: it is installed again, in the current layout.
  bool OldLayout = false;
};

/// How a record file lays out its entries.
enum class RecordLayout {
  Current,
  /// Format 1 (or no format): file paths relative to the package's folder
  /// (the plugin folder of a mod, the game folder for a loader).
  Old,
};

/// One package as one line of JSON (no line end), as the record file and
/// its journal hold it.
std::string encodeRecordedPackage(const RecordedPackage& package);

/// Reads the package that is the next value of `in` (whose syntax has been
/// checked), written in `layout`; nullopt when it is not one. An entry of
/// the old layout comes back in the current one, flagged OldLayout when it
/// is a mod; a loader's configuration files, of which it knew no SHA-256,
/// are left out.
std::optional<RecordedPackage> decodeRecordedPackage(JsonCursor& in,
                                                     RecordLayout layout = RecordLayout::Current);

/// Every package the program installed into one game folder. Names match
/// as Windows matches folder names (ASCII letter case aside): two names
/// that differ only in case are one package, as they are one folder. Every
/// lookup and change takes constant time.
struct InstallRecord {
  /// The packages; read it, change it only through put and erase (an
  /// erase moves the last package into the gap).
  std::vector<RecordedPackage> Packages;

  /// The package of that kind and name, or null.
  const RecordedPackage* find(PackageKind kind, std::string_view fullName) const;
  /// Adds the package, replacing one of the same kind and name.
  void put(RecordedPackage package);
  /// Drops the package of that kind and name, if recorded.
  void erase(PackageKind kind, std::string_view fullName);

 private:
  std::unordered_map<std::string, std::size_t> index_;  // key -> position in Packages
};

/// The record as the text of its file: {"format":2,"packages":[ then one
/// entry per line, then ]}.
std::string encodeInstallRecord(const InstallRecord& record);

/// Reads a record file's text: {"format":2,"packages":[ then one entry per
/// line, then ]}. A record of format 1 (or with no format) is read in the
/// old layout. A text that is not a record of these formats (damaged, cut
/// short, of another version) gives the empty record: the run then
/// installs everything again and writes a fresh one.
InstallRecord decodeInstallRecord(std::string_view text);

/// The journal line, ended by "\n", that puts the package into the record.
std::string encodeJournalPut(const RecordedPackage& package);
/// The journal line, ended by "\n", that drops a package from the record.
std::string encodeJournalErase(PackageKind kind, std::string_view fullName);

/// Applies a journal's lines to `record` in order. A last line without its
/// line end (a write cut short) and a line that is not a journal line are
/// passed over.
void applyJournal(InstallRecord& record, std::string_view journal);

}  // namespace pw
