#include "install/install_record.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "util/json.h"
#include "util/json_cursor.h"

namespace pw {
namespace {

// Raised when the layout changes; a record of any other number is ignored.
constexpr std::int64_t kFormat = 1;

void appendField(std::string& out, std::string_view key, std::string_view value) {
  appendJsonString(out, key);
  out += ':';
  appendJsonString(out, value);
}

const char* kindName(PackageKind kind) { return kind == PackageKind::Loader ? "loader" : "mod"; }

void appendPackage(std::string& out, const RecordedPackage& package) {
  out += "{";
  appendField(out, "kind", kindName(package.Kind));
  out += ',';
  appendField(out, "fullName", package.FullName);
  out += ',';
  appendField(out, "version", package.Version);
  out += ',';
  appendField(out, "downloadUrl", package.DownloadURL);
  out += ',';
  appendField(out, "sha256", package.Sha256);
  out += ",\"files\":[";
  for (std::size_t i = 0; i < package.Files.size(); ++i) {
    const RecordedFile& file = package.Files[i];
    out += i == 0 ? "\n   {" : ",\n   {";
    appendField(out, "path", file.Path);
    out += ",\"size\":" + std::to_string(file.Size);
    out += ",\"mtime\":" + std::to_string(file.ModifiedTime) + "}";
  }
  out += "]}";
}

// The decoder below walks a value whose syntax readJsonValue has checked;
// any value of an unexpected type makes the whole record unreadable.
template <class T>
std::optional<T> readInteger(JsonCursor& in) {
  if (in.peek() != JsonType::Number) return std::nullopt;
  const std::string text = in.readNumberText();
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool readText(JsonCursor& in, std::string& field) {
  if (in.peek() != JsonType::String) return false;
  field = in.readString();
  return true;
}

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

bool readFiles(JsonCursor& in, std::vector<RecordedFile>& files) {
  if (in.peek() != JsonType::Array) return false;
  in.enter();
  while (in.nextElement()) {
    if (!readFile(in, files.emplace_back())) return false;
  }
  return true;
}

bool readPackage(JsonCursor& in, RecordedPackage& package) {
  if (in.peek() != JsonType::Object) return false;
  in.enter();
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
    } else if (key == "files") {
      ok = readFiles(in, package.Files);
    } else {
      in.skipValue();
    }
    if (!ok) return false;
  }
  if (kind == "loader") {
    package.Kind = PackageKind::Loader;
  } else if (kind == "mod") {
    package.Kind = PackageKind::Mod;
  } else {
    return false;
  }
  return !package.FullName.empty();
}

bool readRecord(JsonCursor& in, InstallRecord& record) {
  if (in.peek() != JsonType::Object) return false;
  in.enter();
  std::string key;
  std::optional<std::int64_t> format;
  while (in.nextKey(key)) {
    if (key == "format") {
      format = readInteger<std::int64_t>(in);
      if (format != kFormat) return false;
    } else if (key == "packages") {
      if (in.peek() != JsonType::Array) return false;
      in.enter();
      while (in.nextElement()) {
        RecordedPackage package;
        if (!readPackage(in, package)) return false;
        record.put(std::move(package));
      }
    } else {
      in.skipValue();
    }
  }
  return format == kFormat;
}

}  // namespace

const RecordedPackage* InstallRecord::find(PackageKind kind, std::string_view fullName) const {
  for (const RecordedPackage& package : Packages) {
    if (package.Kind == kind && package.FullName == fullName) return &package;
  }
  return nullptr;
}

void InstallRecord::put(RecordedPackage package) {
  for (RecordedPackage& existing : Packages) {
    if (existing.Kind == package.Kind && existing.FullName == package.FullName) {
      existing = std::move(package);
      return;
    }
  }
  Packages.push_back(std::move(package));
}

void InstallRecord::erase(PackageKind kind, std::string_view fullName) {
  std::erase_if(Packages, [&](const RecordedPackage& package) {
    return package.Kind == kind && package.FullName == fullName;
  });
}

std::string encodeInstallRecord(const InstallRecord& record) {
  std::string out = "{\"format\":" + std::to_string(kFormat) + ",\"packages\":[";
  for (std::size_t i = 0; i < record.Packages.size(); ++i) {
    out += i == 0 ? "\n " : ",\n ";
    appendPackage(out, record.Packages[i]);
  }
  out += "\n]}\n";
  return out;
}

InstallRecord decodeInstallRecord(std::string_view text) {
  TextSource source(text);
  Result<std::string> value = readJsonValue(source);
  if (!value) return {};
  JsonCursor in(*value);
  InstallRecord record;
  if (!readRecord(in, record)) return {};
  return record;
}

}  // namespace pw
