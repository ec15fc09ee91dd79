// decodeModList: the catalogue document's JSON form.
#include "catalogue/catalogue_decode.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "util/json_cursor.h"

namespace pw {

namespace {

constexpr std::string_view kModListType = "ModList";

// Passes on at most kCatalogueMaxSize bytes and fails when the document
// wants more: reads are cut so that the limit falls between two reads, and
// only a byte past it is an error, so a document of exactly the limit
// passes whatever follows it.
class LimitedSource final : public ByteSource {
 public:
  explicit LimitedSource(ByteSource& inner) : inner_(inner) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t room = kCatalogueMaxSize - taken_;
    Result<std::size_t> n =
        inner_.read(buffer, room == 0 ? std::min<std::size_t>(size, 1) : std::min(size, room));
    if (!n) return n;
    if (room == 0 && *n > 0) {
      return fail(Error(
          "lista modow jest za duza (ponad " + std::to_string(kCatalogueMaxSize >> 20) + " MiB)",
          ErrorKind::TooLarge));
    }
    taken_ += *n;
    return n;
  }

 private:
  ByteSource& inner_;
  std::size_t taken_ = 0;
};

// A text field takes a string or null; anything else is a type error.
Status decodeText(JsonCursor& in, const std::string& path, std::string& field) {
  const JsonType type = in.peek();
  if (type == JsonType::Null) {
    in.skipValue();
    field.clear();
    return {};
  }
  if (type != JsonType::String) return fail(jsonTypeError(type, path, "string"));
  field = in.readString();
  return {};
}

// A byte count takes a JSON number that is a whole, non-negative integer
// within 64 bits, or null.
Status decodeSize(JsonCursor& in, const std::string& path, std::optional<std::uint64_t>& field) {
  const JsonType type = in.peek();
  if (type == JsonType::Null) {
    in.skipValue();
    field.reset();
    return {};
  }
  if (type != JsonType::Number) return fail(jsonTypeError(type, path, "uint64"));
  const std::string text = in.readNumberText();
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return fail("json: cannot decode number " + text + " into " + path + " of type uint64");
  field = value;
  return {};
}

Status decodeMod(JsonCursor& in, const std::string& path, Mod& mod) {
  const JsonType type = in.peek();
  if (type == JsonType::Null) {
    in.skipValue();
    return {};
  }
  if (type != JsonType::Object) return fail(jsonTypeError(type, path, "Mod"));
  in.enter();
  std::string key;
  while (in.nextKey(key)) {
    std::string* field = nullptr;
    std::string_view name;
    switch (matchJsonKey(key, {"fullName", "name", "owner", "version", "downloadUrl", "description",
                               "sha256", "size"})) {
      case 0:
        field = &mod.FullName, name = "fullName";
        break;
      case 1:
        field = &mod.Name, name = "name";
        break;
      case 2:
        field = &mod.Owner, name = "owner";
        break;
      case 3:
        field = &mod.Version, name = "version";
        break;
      case 4:
        field = &mod.DownloadURL, name = "downloadUrl";
        break;
      case 5:
        field = &mod.Description, name = "description";
        break;
      case 6:
        field = &mod.Sha256, name = "sha256";
        break;
      case 7:
        if (Status s = decodeSize(in, path + ".size", mod.Size); !s) return s;
        continue;
      default:
        break;
    }
    if (field == nullptr) {
      in.skipValue();
      continue;
    }
    if (Status s = decodeText(in, path + "." + std::string(name), *field); !s) return s;
  }
  return {};
}

// The installer key is an object of three text fields, or null (none);
// a later one replaces an earlier one whole.
Status decodeInstaller(JsonCursor& in, InstallerRelease& release) {
  const std::string path = std::string(kModListType) + ".installer";
  const JsonType type = in.peek();
  release = {};
  if (type == JsonType::Null) {
    in.skipValue();
    return {};
  }
  if (type != JsonType::Object) return fail(jsonTypeError(type, path, "Installer"));
  in.enter();
  std::string key;
  while (in.nextKey(key)) {
    std::string* fields[] = {&release.Version, &release.DownloadURL, &release.Sha256};
    constexpr std::string_view names[] = {"version", "downloadUrl", "sha256"};
    const int index = matchJsonKey(key, {names[0], names[1], names[2]});
    if (index < 0) {
      in.skipValue();
      continue;
    }
    if (Status s = decodeText(in, path + "." + std::string(names[index]), *fields[index]); !s)
      return s;
  }
  return {};
}

// The number of elements of the array that is the next value, counted up
// to one past the cap; the cursor does not move.
std::size_t countElements(JsonCursor in) {
  std::size_t count = 0;
  in.enter();
  while (count <= kCatalogueMaxEntries && in.nextElement()) {
    in.skipValue();
    ++count;
  }
  return count;
}

// A later "mods" replaces an earlier one whole, as a later value of a text
// field does. The entries are counted first, so that the sequence holds no
// room it does not use.
Status decodeMods(JsonCursor& in, std::vector<Mod>& mods) {
  const std::string path = std::string(kModListType) + ".mods";
  const JsonType type = in.peek();
  mods.clear();
  if (type == JsonType::Null) {
    in.skipValue();
    return {};
  }
  if (type != JsonType::Array) return fail(jsonTypeError(type, path, "array of Mod"));
  std::vector<Mod>().swap(mods);
  mods.reserve(std::min(countElements(in), kCatalogueMaxEntries));
  in.enter();
  while (in.nextElement()) {
    // Checked as the entries come, so that a fault before the cap is the
    // one reported, as for any other fault in document order.
    if (mods.size() == kCatalogueMaxEntries) {
      return fail(Error(
          "lista modow ma za duzo paczek (ponad " + std::to_string(kCatalogueMaxEntries) + ")",
          ErrorKind::TooLarge));
    }
    const std::string elementPath = path + "[" + std::to_string(mods.size()) + "]";
    if (Status s = decodeMod(in, elementPath, mods.emplace_back()); !s) return s;
  }
  return {};
}

}  // namespace

Result<ModList> decodeModList(ByteSource& source) {
  // The whole value is read and checked before any field is filled, so a
  // syntax error late in the document is reported over an earlier type
  // error, and there is never a partial catalogue.
  LimitedSource limited(source);
  Result<std::string> text = readJsonValue(limited);
  if (!text) return fail(std::move(text.error()));

  JsonCursor in(*text);
  ModList list;
  const JsonType type = in.peek();
  if (type == JsonType::Null) return list;
  if (type != JsonType::Object) return fail(jsonTypeError(type, "", kModListType));
  in.enter();
  std::string key;
  while (in.nextKey(key)) {
    Status s;
    switch (matchJsonKey(key, {"mods", "updatedAt", "installer"})) {
      case 0:
        s = decodeMods(in, list.Mods);
        break;
      case 1:
        s = decodeText(in, std::string(kModListType) + ".updatedAt", list.UpdatedAt);
        break;
      case 2:
        s = decodeInstaller(in, list.Installer);
        break;
      default:
        in.skipValue();
        break;
    }
    if (!s) return fail(std::move(s.error()));
  }
  return list;
}

}  // namespace pw
