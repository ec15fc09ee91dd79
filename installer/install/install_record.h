// The install record: what the program put into a game folder, so that a
// later run can tell unchanged packages from changed ones and remove the
// packages the server no longer lists. Kept as JSON beside the program's
// other state in the game folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

/// The record's file name inside the program's state folder.
inline constexpr std::string_view kInstallRecordName = "installed.json";
/// The new record while it is written, before it replaces the old one.
inline constexpr std::string_view kInstallRecordNewName = "installed.json.new";

enum class PackageKind { Loader, Mod };

/// One file a package put in place: its path below the package's folder
/// (the plugin folder of a mod, the game folder for a loader), elements
/// joined by "/", with the size and modification time it had then.
struct RecordedFile {
  std::string Path;
  std::uint64_t Size = 0;
  std::int64_t ModifiedTime = 0;
};

/// One installed package as the catalogue described it when it was
/// installed, with the SHA-256 of the archive it came from.
struct RecordedPackage {
  PackageKind Kind = PackageKind::Mod;
  std::string FullName;
  std::string Version;
  std::string DownloadURL;
  std::string Sha256;
  std::vector<RecordedFile> Files;
};

/// Every package the program installed into one game folder.
struct InstallRecord {
  std::vector<RecordedPackage> Packages;

  /// The package of that kind and name (compared byte for byte), or null.
  const RecordedPackage* find(PackageKind kind, std::string_view fullName) const;
  /// Adds the package, replacing one of the same kind and name.
  void put(RecordedPackage package);
  /// Drops the package of that kind and name, if recorded.
  void erase(PackageKind kind, std::string_view fullName);
};

/// The record as the text of its file.
std::string encodeInstallRecord(const InstallRecord& record);

/// Reads a record file's text. A text that is not a record of this format
/// (damaged, cut short, of another version) gives the empty record: the
/// run then installs everything again and writes a fresh one.
InstallRecord decodeInstallRecord(std::string_view text);

}  // namespace pw
