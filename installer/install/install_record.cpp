/*
 * Turns the install record into JSON text and back, and keeps it indexed by kind and name while it
 * is in memory. Reading has two stages: readJsonValue checks the syntax of a whole value, then a
 * JsonCursor walks it and the small readers fill the structs, returning false or nullopt to give
 * up. A record file is taken whole or not at all, while a journal is taken line by line, so a
 * damaged line costs only itself. Both use the same package encoder and decoder, so a field added
 * to one must be added to the other.
 */
#include "install/install_record.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "install/placement.h"
#include "util/ascii.h"
#include "util/json.h"
#include "util/json_cursor.h"

namespace pw {
namespace {

// Raised when the layout changes; a record of another number is ignored,
// but for the one layout before, which is still read.
constexpr std::int64_t kFormat = 2;
// Also the layout used when a record has no "format" key at all.
constexpr std::int64_t kOldFormat = 1;

void appendField(std::string& out, std::string_view key, std::string_view value) {
  appendJsonString(out, key);
  out += ':';
  appendJsonString(out, value);
}

// These words are stored in the record and in the journal, so kindNamed must accept the same ones;
// changing a word here makes existing records unreadable.
const char* kindName(PackageKind kind) { return kind == PackageKind::Loader ? "loader" : "mod"; }

// An unknown word, or the empty text left when an entry has no "kind" key, gives nullopt, and the
// callers then refuse the entry.
std::optional<PackageKind> kindNamed(std::string_view name) {
  if (name == "loader") return PackageKind::Loader;
  if (name == "mod") return PackageKind::Mod;
  return std::nullopt;
}

// The index's key: the kind, then the name with ASCII letters lowered.
std::string recordKey(PackageKind kind, std::string_view fullName) {
  // The letter keeps a loader and a mod of one name apart: "Owner-A" becomes "Mowner-a" as a mod
  // and "Lowner-a" as a loader.
  std::string key(1, kind == PackageKind::Loader ? 'L' : 'M');
  key += asciiLowered(fullName);
  return key;
}

// Begins with a comma, so at least one field must stand before it in the object. An empty list is
// still written, as "key":[].
template <class T, class Append>
void appendList(std::string& out, std::string_view key, const std::vector<T>& items,
                Append append) {
  out += ',';
  appendJsonString(out, key);
  out += ":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    append(items[i]);
  }
  out += ']';
}

// The decoder below walks a value whose syntax readJsonValue has checked;
// any value of an unexpected type makes the whole record unreadable.
template <class T>
std::optional<T> readInteger(JsonCursor& in) {
  if (in.peek() != JsonType::Number) return std::nullopt;
  const std::string text = in.readNumberText();
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: 1.5 is refused because the conversion stops at the dot, and -1
  // is refused for an unsigned T. A number too large for T is an error too, not a wrapped value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool readText(JsonCursor& in, std::string& field) {
  if (in.peek() != JsonType::String) return false;
  field = in.readString();
  return true;
}

// Keys may come in any order. A missing size or mtime stays 0, but a file without a path is
// refused.
bool readFile(JsonCursor& in, RecordedFile& file) {
  if (in.peek() != JsonType::Object) return false;
  in.enter();
  std::string key;
  while (in.nextKey(key)) {
    if (key == "path") {
      if (!readText(in, file.Path)) return false;
    } else if (key == "size") {
      std::optional<std::uint64_t> size = readInteger<std::uint64_t>(in);
      if (!size) return false;
      file.Size = *size;
    } else if (key == "mtime") {
      std::optional<std::int64_t> time = readInteger<std::int64_t>(in);
      if (!time) return false;
      file.ModifiedTime = *time;
    } else {
      in.skipValue();
    }
  }
  return !file.Path.empty();
}

// Only the path is required; without a "sha256" key the hash stays empty.
bool readConfig(JsonCursor& in, RecordedConfig& config) {
  if (in.peek() != JsonType::Object) return false;
  in.enter();
  std::string key;
  while (in.nextKey(key)) {
    bool ok = true;
    if (key == "path") {
      ok = readText(in, config.Path);
    } else if (key == "sha256") {
      ok = readText(in, config.Sha256);
    } else {
      in.skipValue();
    }
    if (!ok) return false;
  }
  return !config.Path.empty();
}

// Paths are relative to the game folder, so an empty one would name the game folder itself as the
// package's own.
bool readFolder(JsonCursor& in, std::string& folder) {
  return readText(in, folder) && !folder.empty();
}

// An element is added before it is read, so a failure leaves a half-filled last item behind. That
// does no harm as long as the caller drops the whole package on false, as decodeRecordedPackage
// does.
template <class T, class Read>
bool readList(JsonCursor& in, std::vector<T>& items, Read read) {
  if (in.peek() != JsonType::Array) return false;
  in.enter();
  while (in.nextElement()) {
    if (!read(in, items.emplace_back())) return false;
  }
  return true;
}

// An entry of the old layout: a mod's paths were relative to its plugin
// folder, which it owned whole; a loader's were relative to the game folder
// already. Of configuration files no SHA-256 was kept, so they are no
// longer the package's to judge or to overwrite.
void convertOldLayout(RecordedPackage& package) {
  if (package.Kind == PackageKind::Loader) {
    std::erase_if(package.Files, [](const RecordedFile& file) { return isConfigPath(file.Path); });
    return;
  }
  // For the mod "Zehs-REPOLib", the old path "plugins/REPOLib.dll" becomes
  // "BepInEx/plugins/Zehs-REPOLib/plugins/REPOLib.dll".
  const std::string folder = "BepInEx/plugins/" + package.FullName;
  for (RecordedFile& file : package.Files) file.Path = folder + "/" + file.Path;
  package.Folders = {folder};
  package.Configs.clear();
  package.OldLayout = true;
}

// A journal line's erase: {"kind":..,"fullName":..}.
bool readErase(JsonCursor& in, InstallRecord& record) {
  if (in.peek() != JsonType::Object) return false;
  in.enter();
  std::string key;
  std::string kind;
  std::string fullName;
  while (in.nextKey(key)) {
    if (key == "kind") {
      if (!readText(in, kind)) return false;
    } else if (key == "fullName") {
      if (!readText(in, fullName)) return false;
    } else {
      in.skipValue();
    }
  }
  // Judged after the loop because the two keys may come in either order. Erasing a package that is
  // not recorded still counts as success.
  const std::optional<PackageKind> named = kindNamed(kind);
  if (!named || fullName.empty()) return false;
  record.erase(*named, fullName);
  return true;
}

// One journal line: {"put":<entry>} or {"erase":{..}}. False, with the
// record unchanged, for anything else.
bool applyJournalLine(InstallRecord& record, std::string_view line) {
  TextSource source(line);
  Result<std::string> value = readJsonValue(source);
  if (!value) return false;
  JsonCursor in(*value);
  if (in.peek() != JsonType::Object) return false;
  in.enter();
  std::string key;
  // The first key alone decides what the line does; later keys are not looked at.
  if (!in.nextKey(key)) return false;
  if (key == "put") {
    // Journal entries are read in the current layout, whatever format the record file had.
    std::optional<RecordedPackage> package = decodeRecordedPackage(in);
    if (!package) return false;
    record.put(std::move(*package));
    return true;
  }
  return key == "erase" && readErase(in, record);
}

bool readRecord(JsonCursor& in, InstallRecord& record) {
  if (in.peek() != JsonType::Object) return false;
  in.enter();
  std::string key;
  std::optional<std::int64_t> format;
  // Entries are read once the format is known, which may stand after them.
  std::optional<JsonCursor> entries;
  while (in.nextKey(key)) {
    if (key == "format") {
      format = readInteger<std::int64_t>(in);
      // A value that is no integer leaves `format` empty, which differs from both numbers, so
      // "format":"2" is refused here as well.
      if (format != kFormat && format != kOldFormat) return false;
    } else if (key == "packages") {
      if (in.peek() != JsonType::Array) return false;
      // The copy stays at the start of the array while `in` moves past it to look for the format.
      entries = in;
      in.skipValue();
    } else {
      in.skipValue();
    }
  }
  // A record without "packages" is a valid empty one.
  if (!entries) return true;
  const RecordLayout layout = format == kFormat ? RecordLayout::Current : RecordLayout::Old;
  entries->enter();
  while (entries->nextElement()) {
    std::optional<RecordedPackage> package = decodeRecordedPackage(*entries, layout);
    // One bad entry refuses the whole record; decodeInstallRecord then drops the entries already
    // put.
    if (!package) return false;
    record.put(std::move(*package));
  }
  return true;
}

}  // namespace

std::string encodeRecordedPackage(const RecordedPackage& package) {
  std::string out = "{";
  appendField(out, "kind", kindName(package.Kind));
  out += ',';
  appendField(out, "fullName", package.FullName);
  out += ',';
  appendField(out, "version", package.Version);
  out += ',';
  appendField(out, "downloadUrl", package.DownloadURL);
  out += ',';
  appendField(out, "sha256", package.Sha256);
  appendList(out, "folders", package.Folders,
             [&](const std::string& folder) { appendJsonString(out, folder); });
  appendList(out, "files", package.Files, [&](const RecordedFile& file) {
    out += '{';
    appendField(out, "path", file.Path);
    // Both numbers are written as plain decimal integers, so the full 64-bit ranges survive,
    // negative times included.
    out += ",\"size\":" + std::to_string(file.Size);
    out += ",\"mtime\":" + std::to_string(file.ModifiedTime) + "}";
  });
  appendList(out, "configs", package.Configs, [&](const RecordedConfig& config) {
    out += '{';
    appendField(out, "path", config.Path);
    out += ',';
    appendField(out, "sha256", config.Sha256);
    out += '}';
  });
  out += '}';
  return out;
}

// Only a known kind and a non-empty name are required; other missing keys leave their defaults.
// Unknown keys are skipped, but a known key with a value of the wrong type refuses the package.
std::optional<RecordedPackage> decodeRecordedPackage(JsonCursor& in, RecordLayout layout) {
  if (in.peek() != JsonType::Object) return std::nullopt;
  in.enter();
  RecordedPackage package;
  std::string key;
  std::string kind;
  while (in.nextKey(key)) {
    bool ok = true;
    if (key == "kind") {
      ok = readText(in, kind);
    } else if (key == "fullName") {
      ok = readText(in, package.FullName);
    } else if (key == "version") {
      ok = readText(in, package.Version);
    } else if (key == "downloadUrl") {
      ok = readText(in, package.DownloadURL);
    } else if (key == "sha256") {
      ok = readText(in, package.Sha256);
    } else if (key == "folders") {
      ok = readList(in, package.Folders, readFolder);
    } else if (key == "files") {
      ok = readList(in, package.Files, readFile);
    } else if (key == "configs") {
      ok = readList(in, package.Configs, readConfig);
    } else {
      in.skipValue();
    }
    if (!ok) return std::nullopt;
  }
  const std::optional<PackageKind> named = kindNamed(kind);
  if (!named) return std::nullopt;
  package.Kind = *named;
  if (package.FullName.empty()) return std::nullopt;
  // Must wait until all keys are read, because the conversion needs the kind, the name and the
  // file list together.
  if (layout == RecordLayout::Old) convertOldLayout(package);
  return package;
}

// The pointer leads into Packages, so it must not be kept across a put or an erase, which may move
// the packages.
const RecordedPackage* InstallRecord::find(PackageKind kind, std::string_view fullName) const {
  auto at = index_.find(recordKey(kind, fullName));
  return at == index_.end() ? nullptr : &Packages[at->second];
}

void InstallRecord::put(RecordedPackage package) {
  // Offers the position a new package would get. If the key is already there, try_emplace keeps
  // the old position and the package takes over that slot, with its own spelling of the name.
  auto [at, added] = index_.try_emplace(recordKey(package.Kind, package.FullName), Packages.size());
  if (added) {
    Packages.push_back(std::move(package));
  } else {
    Packages[at->second] = std::move(package);
  }
}

void InstallRecord::erase(PackageKind kind, std::string_view fullName) {
  auto at = index_.find(recordKey(kind, fullName));
  if (at == index_.end()) return;
  const std::size_t gap = at->second;
  index_.erase(at);
  // The last package fills the gap, so no other position shifts, and its index entry is set to the
  // new place. With three packages, erasing position 0 moves the one at 2 to 0. If the gap is the
  // last slot this must be skipped, or an index entry would be added for a package about to be
  // popped.
  if (gap + 1 != Packages.size()) {
    Packages[gap] = std::move(Packages.back());
    index_[recordKey(Packages[gap].Kind, Packages[gap].FullName)] = gap;
  }
  Packages.pop_back();
}

std::string encodeInstallRecord(const InstallRecord& record) {
  std::string out = "{\"format\":" + std::to_string(kFormat) + ",\"packages\":[";
  for (std::size_t i = 0; i < record.Packages.size(); ++i) {
    // The separator comes before the entry, so no comma follows the last one.
    out += i == 0 ? "\n" : ",\n";
    out += encodeRecordedPackage(record.Packages[i]);
  }
  out += "\n]}\n";
  return out;
}

std::string encodeJournalPut(const RecordedPackage& package) {
  return "{\"put\":" + encodeRecordedPackage(package) + "}\n";
}

// The kind is needed beside the name, since a loader and a mod may share one.
std::string encodeJournalErase(PackageKind kind, std::string_view fullName) {
  std::string out = "{\"erase\":{";
  appendField(out, "kind", kindName(kind));
  out += ',';
  appendField(out, "fullName", fullName);
  return out + "}}\n";
}

void applyJournal(InstallRecord& record, std::string_view journal) {
  // Only text up to a line end is applied. A refused line does not stop the ones after it, and
  // order matters: a put followed by an erase of the same package leaves it out.
  for (std::size_t end = journal.find('\n'); end != std::string_view::npos;
       end = journal.find('\n')) {
    (void)applyJournalLine(record, journal.substr(0, end));
    journal.remove_prefix(end + 1);
  }
}

InstallRecord decodeInstallRecord(std::string_view text) {
  TextSource source(text);
  Result<std::string> value = readJsonValue(source);
  if (!value) return {};
  JsonCursor in(*value);
  InstallRecord record;
  // A fresh record is returned, not the half-filled one, so a caller never sees part of a damaged
  // file.
  if (!readRecord(in, record)) return {};
  return record;
}

}  // namespace pw
