/*
 * Turns a folder of zip archives into the catalogue's JSON text, together with the problems found
 * on the way. buildCatalogue checks the base address, lists the folder and has readPackage collect
 * each archive's names, address, digest and own problems. It then sorts the packages, and only
 * after that runs the checks that compare listed packages, because their results are handed back
 * by position. encodeCatalogue writes the text last. A bad name or manifest is noted in Found and
 * the build goes on, while a failed listing, address, digest or installer check ends it.
 */
#include "admin/catalogue_build.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "admin/package_dependencies.h"
#include "install/archive_check.h"
#include "net/url.h"
#include "platform/fs.h"
#include "util/ascii.h"
#include "util/json.h"
#include "util/json_cursor.h"
#include "util/path.h"
#include "util/pe_version.h"
#include "util/text.h"
#include "zip/zip_reader.h"

namespace pw {
namespace {

constexpr std::string_view kZipSuffix = ".zip";
constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// A manifest is a few hundred bytes; anything past this is not one.
constexpr std::size_t kManifestMaxSize = 1024 * 1024;

// The size must be strictly greater, so a file called just ".zip" does not count. The same test
// keeps the subtraction below from wrapping round on short names.
bool hasZipSuffix(std::string_view name) {
  return name.size() > kZipSuffix.size() &&
         equalsAsciiFold(name.substr(name.size() - kZipSuffix.size()), kZipSuffix);
}

// The recorded size is checked before the entry is opened, so an oversized manifest costs no
// unpacking and `text` stays within kManifestMaxSize.
Result<std::string> readEntryText(ZipReader& zip, const ZipEntry& entry) {
  if (entry.UncompressedSize > kManifestMaxSize) return fail("plik jest za duzy");
  Result<ZipEntryReader> data = zip.openEntry(entry);
  if (!data) return fail(std::move(data.error()));
  // The reader lets no more than the recorded size through.
  std::string text;
  char buffer[4096];
  for (;;) {
    Result<std::size_t> n = data->read(buffer, sizeof buffer);
    if (!n) return fail(std::move(n.error()));
    // A read of 0 bytes marks the end of the entry, and an entry with no content gives an empty
    // string here, not an error.
    if (*n == 0) return text;
    text.append(buffer, *n);
  }
}

// An array of strings, or null (none).
Status decodeDependencies(JsonCursor& in, std::vector<std::string>& dependencies) {
  const std::string key = "dependencies";
  // Clearing first makes a repeated "dependencies" key replace the earlier list, and makes null
  // mean none even after a filled one.
  dependencies.clear();
  if (in.peek() == JsonType::Null) {
    in.skipValue();
    return {};
  }
  if (in.peek() != JsonType::Array) return fail(jsonTypeError(in.peek(), key, "array of string"));
  in.enter();
  while (in.nextElement()) {
    if (in.peek() != JsonType::String) {
      // Each earlier element has been pushed by now, so the list's size is the index of the
      // current one: ["A-B-1.0", 5] is reported as dependencies[1].
      return fail(jsonTypeError(in.peek(), key + "[" + std::to_string(dependencies.size()) + "]",
                                "string"));
    }
    dependencies.push_back(in.readString());
  }
  return {};
}

// Fills only the fields the text names. On an error `manifest` may be half filled, so callers must
// drop it, as readPackageManifest does.
Status decodeManifest(std::string_view text, PackageManifest& manifest) {
  // The mark is three bytes in front of the JSON and not part of it, so it has to go before the
  // text is parsed.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  TextSource source(text);
  Result<std::string> value = readJsonValue(source);
  if (!value) return fail(std::move(value.error()));
  JsonCursor in(*value);
  if (in.peek() != JsonType::Object) return fail(jsonTypeError(in.peek(), "", "object"));
  in.enter();
  std::string key;
  // The order must match the first three names given to matchJsonKey below, whose result indexes
  // this array. Index 3, the dependencies, is handled apart and must never reach it.
  std::string* fields[] = {&manifest.Name, &manifest.Version, &manifest.Description};
  while (in.nextKey(key)) {
    const int index = matchJsonKey(key, {"name", "version_number", "description", "dependencies"});
    if (index == 3) {
      // This comes before the null test because decodeDependencies treats null itself, by emptying
      // the list.
      if (Status s = decodeDependencies(in, manifest.Dependencies); !s) return s;
    } else if (index < 0 || in.peek() == JsonType::Null) {
      // Unknown keys are skipped whatever their type, so extra ones such as "website_url" do no
      // harm. A null string field counts as not given and leaves the field as it was.
      in.skipValue();
    } else if (in.peek() != JsonType::String) {
      return fail(jsonTypeError(in.peek(), key, "string"));
    } else {
      *fields[index] = in.readString();
    }
  }
  return {};
}

// Names the entry of an archive whose file name does not name it: from its
// manifest with the owner given. Returns the problem when that fails too.
std::string nameFromManifest(const Result<std::optional<PackageManifest>>& manifest,
                             const std::string& owner, Mod& entry) {
  const std::string notNamed = "nazwa pliku nie ma postaci <Wlasciciel>-<Nazwa>-<wersja>.zip";
  if (!manifest) return notNamed + ", a manifest.json jest nieczytelny";
  if (!*manifest) return notNamed + ", a archiwum nie ma pliku manifest.json";
  const PackageManifest& read = **manifest;
  // An absent key and an empty string look the same here, as both leave the field empty.
  if (read.Name.empty() || read.Version.empty())
    return notNamed + ", a manifest.json nie podaje nazwy (name) lub wersji (version_number)";
  if (owner.empty())
    return notNamed + ": podaj wlasciciela (--owner), by wziac nazwe z manifest.json";
  // The entry is touched only once every check has passed, so a returned problem leaves its names
  // empty. catalogueOrder builds on that for unlisted packages.
  entry.Owner = owner;
  entry.Name = read.Name;
  entry.FullName = owner + "-" + read.Name;
  entry.Version = read.Version;
  // An empty string means success, which is what nameEntry tests for.
  return {};
}

// The entry's names come from the file name, else from the manifest; an
// archive that gives none has no entry, only its problem. The manifest's
// description is taken either way.
void nameEntry(BuiltPackage& package, const std::string& path, const std::string& owner) {
  // The manifest is read even when the file name gives all the names, since the description and
  // the dependencies come from nowhere else.
  const Result<std::optional<PackageManifest>> manifest = readPackageManifest(path);
  // An unreadable manifest is a problem even for a well-named archive. When the file name does not
  // help either, nameFromManifest adds a second problem after this one.
  if (!manifest) package.Found.push_back("manifest.json: " + manifest.error().text());
  if (manifest && *manifest) {
    package.Entry.Description = (*manifest)->Description;
    package.Dependencies = (*manifest)->Dependencies;
  }
  // The file name wins over the manifest: Alpha-First-2.1.zip is listed as Alpha-First 2.1 even if
  // its manifest says "Ignored" and "9.9".
  if (const std::optional<PackageFileName> named = parsePackageFileName(package.FileName)) {
    package.Entry.Owner = named->Owner;
    package.Entry.Name = named->Name;
    package.Entry.FullName = named->Owner + "-" + named->Name;
    package.Entry.Version = named->Version;
  } else if (std::string problem = nameFromManifest(manifest, owner, package.Entry);
             !problem.empty()) {
    package.Listed = false;
    package.Found.push_back(std::move(problem));
  }
}

// Collects all that is known of one archive alone. `newest` is carried from call to call and only
// ever grows.
Result<BuiltPackage> readPackage(const BuildOptions& options, const std::string& fileName,
                                 std::int64_t& newest) {
  const std::string path = joinPath({options.Folder, fileName});
  BuiltPackage package;
  package.FileName = fileName;
  package.Listed = true;
  // This must run before lintArchive below, which gets its package kind and full name from the
  // entry filled here.
  nameEntry(package, path, options.Owner);

  Result<std::string> url = joinDownloadUrl(options.BaseUrl, fileName);
  if (!url) return fail(std::move(url.error()));
  package.Entry.DownloadURL = std::move(*url);
  // Unlisted archives are hashed too, so one that cannot be hashed fails the whole build whether
  // or not it has an entry.
  Result<ArchiveDigest> digest = hashArchive(nativeFileSystem(), path);
  if (!digest) return fail(std::move(digest.error()));
  package.Entry.Sha256 = digest->Sha256;
  package.Entry.Size = digest->Bytes;
  // Only listed archives move the time, so adding a file that gets no entry leaves updatedAt
  // alone. A file whose time cannot be read is passed over.
  if (package.Listed) {
    if (Result<FileStat> stat = fileStat(path)) newest = std::max(newest, stat->ModifiedTime);
  }
  Problems found = lintArchive(path, packageKind(package.Entry), package.Entry.FullName);
  package.Found.insert(package.Found.end(), found.begin(), found.end());
  return package;
}

// Loader packages first, then mod packages, each by name; archives without
// an entry last. File names break ties, so the order is total.
bool catalogueOrder(const BuiltPackage& a, const BuiltPackage& b) {
  // Unlisted is tested first, as such an entry has no names to tell its kind by.
  auto rank = [](const BuiltPackage& p) {
    return !p.Listed ? 2 : packageKind(p.Entry) == PackageKind::Loader ? 0 : 1;
  };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  // Unlisted packages have empty full names, so they tie here and fall through to the file name.
  // Listed ones tie when two archives carry the same package name.
  if (a.Entry.FullName != b.Entry.FullName) return a.Entry.FullName < b.Entry.FullName;
  return a.FileName < b.FileName;
}

// Starts with a comma, so the object must already hold a member.
void appendKey(std::string& out, std::string_view key, std::string_view value) {
  out += ", ";
  appendJsonString(out, key);
  out += ": ";
  appendJsonString(out, value);
}

// fullName is written first and unconditionally, so each later key can begin with a comma no
// matter which optional ones are left out.
void appendEntry(std::string& out, const Mod& mod) {
  out += "{";
  appendJsonString(out, "fullName");
  out += ": ";
  appendJsonString(out, mod.FullName);
  if (!mod.Name.empty()) appendKey(out, "name", mod.Name);
  if (!mod.Owner.empty()) appendKey(out, "owner", mod.Owner);
  appendKey(out, "version", mod.Version);
  appendKey(out, "downloadUrl", mod.DownloadURL);
  if (!mod.Description.empty()) appendKey(out, "description", mod.Description);
  if (!mod.Sha256.empty()) appendKey(out, "sha256", mod.Sha256);
  // The test is whether a size is present, so a size of 0 is still written.
  if (mod.Size) out += ", \"size\": " + std::to_string(*mod.Size);
  out += "}";
}

}  // namespace

// digitBefore is true only right after a digit, and a dot needs it. "1..0" fails at the second
// dot, while "1." and the empty text reach the end with it false.
bool looksLikeVersion(std::string_view text) {
  bool digitBefore = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else if (c == '.' && digitBefore) {
      digitBefore = false;
    } else {
      return false;
    }
  }
  return digitBefore;
}

std::optional<PackageFileName> parsePackageFileName(std::string_view fileName) {
  if (!hasZipSuffix(fileName)) return std::nullopt;
  const std::string_view stem = fileName.substr(0, fileName.size() - kZipSuffix.size());
  // Splitting at the last dash and then the first lets Name hold dashes. For "Owner-Some-Mod-2"
  // the last dash is at 14, giving version "2", and the first is at 5, giving "Owner" and
  // "Some-Mod".
  const std::size_t lastDash = stem.rfind('-');
  if (lastDash == std::string_view::npos) return std::nullopt;
  const std::string_view version = stem.substr(lastDash + 1);
  const std::string_view fullName = stem.substr(0, lastDash);
  const std::size_t firstDash = fullName.find('-');
  // Each part must be non-empty. "Name-1.0" leaves "Name" without a dash, "-Name-1.0" has its
  // first dash at 0, and "Owner--1.0" leaves "Owner-", where 5 + 1 equals the size 6.
  if (!looksLikeVersion(version) || firstDash == 0 || firstDash == std::string_view::npos ||
      firstDash + 1 == fullName.size()) {
    return std::nullopt;
  }
  return PackageFileName{std::string(fullName.substr(0, firstDash)),
                         std::string(fullName.substr(firstDash + 1)), std::string(version)};
}

Result<std::optional<PackageManifest>> readPackageManifest(const std::string& archivePath) {
  Result<ZipReader> zip = ZipReader::open(archivePath);
  if (!zip) return fail(std::move(zip.error()));
  for (const ZipEntry& entry : zip->entries()) {
    // The comparison is exact, so a manifest.json inside a folder or in other letter case does not
    // count. The first match decides, even when it turns out to be unreadable.
    if (entry.Name != kManifestName) continue;
    Result<std::string> text = readEntryText(*zip, entry);
    if (!text) return fail(std::move(text.error()));
    PackageManifest manifest;
    if (Status decoded = decodeManifest(*text, manifest); !decoded) return fail(decoded.error());
    return manifest;
  }
  // This is a success that holds nothing, which callers must tell apart from an error: test the
  // result first, then the optional inside it.
  return std::optional<PackageManifest>();
}

Result<std::string> joinDownloadUrl(std::string_view baseUrl, std::string_view fileName) {
  Result<Url> base = parseUrl(baseUrl);
  if (!base) return fail(Error::wrap("nieprawidlowy adres --base-url: ", std::move(base.error())));
  if ((base->Scheme != "http" && base->Scheme != "https") || base->Host.empty() || base->HasQuery ||
      base->HasFragment) {
    return fail(
        "nieprawidlowy adres --base-url: podaj adres http:// lub https:// z nazwa "
        "serwera, bez ? i #: \"" +
        std::string(baseUrl) + "\"");
  }
  // The address is built from the text as given and not from the parsed parts, so the base appears
  // in the catalogue just as it was typed.
  std::string url(baseUrl);
  if (!url.ends_with('/')) url += '/';
  return url + escapePathSegment(fileName);
}

Result<InstallerRelease> describeInstaller(const std::string& path, std::string_view url) {
  // The address is checked before the file is touched. Unlike the base address it may have a query
  // or fragment, since nothing is appended to it.
  Result<Url> parsed = parseUrl(url);
  if (!parsed || (parsed->Scheme != "http" && parsed->Scheme != "https") || parsed->Host.empty()) {
    return fail(
        "nieprawidlowy adres --installer-url: podaj adres http:// lub https:// z nazwa "
        "serwera: \"" +
        std::string(url) + "\"");
  }
  Result<std::string> bytes = readFile(path);
  if (!bytes) return fail(Error::wrap("--installer: ", std::move(bytes.error())));
  Result<std::string> version = readPeFileVersion(*bytes);
  if (!version) return fail(Error::wrap("--installer " + path + ": ", std::move(version.error())));
  Result<ArchiveDigest> digest = hashArchive(nativeFileSystem(), path);
  if (!digest) return fail(Error::wrap("--installer: ", std::move(digest.error())));
  return InstallerRelease{std::move(*version), std::string(url), digest->Sha256};
}

std::string formatUpdatedAt(std::int64_t nanoseconds) {
  using namespace std::chrono;
  // floor takes the time to the clock's own tick by rounding down, so a fraction never moves it to
  // a later second.
  return utcTimeText(system_clock::time_point(
      floor<system_clock::duration>(std::chrono::nanoseconds(nanoseconds))));
}

bool BuiltCatalogue::clean() const {
  if (!Found.empty()) return false;
  return std::all_of(Packages.begin(), Packages.end(),
                     [](const BuiltPackage& p) { return p.Found.empty(); });
}

Result<BuiltCatalogue> buildCatalogue(const BuildOptions& options) {
  // Any file name would do here. Checking the base up front makes a bad one fail even for an empty
  // folder, and before any archive is hashed.
  if (Result<std::string> checked = joinDownloadUrl(options.BaseUrl, "x"); !checked)
    return fail(std::move(checked.error()));
  std::vector<std::string> names;
  if (Status listed = listDir(options.Folder, names); !listed) return fail(listed.error());
  BuiltCatalogue catalogue;
  // The path alone decides; an InstallerUrl without it is ignored.
  if (!options.InstallerPath.empty()) {
    Result<InstallerRelease> installer =
        describeInstaller(options.InstallerPath, options.InstallerUrl);
    if (!installer) return fail(std::move(installer.error()));
    catalogue.Installer = std::move(*installer);
  }
  std::int64_t newest = 0;
  // Kept apart from `newest`, because 0 is also a valid time and cannot stand for "nothing
  // listed".
  bool any = false;
  for (const std::string& name : names) {
    // A folder may be named like an archive, so the name alone is not enough.
    if (!hasZipSuffix(name) || dirExists(joinPath({options.Folder, name}))) continue;
    Result<BuiltPackage> package = readPackage(options, name, newest);
    if (!package) return fail(std::move(package.error()));
    any = any || package->Listed;
    catalogue.Packages.push_back(std::move(*package));
  }
  // The sort must come before `mods` is gathered: from here on, index i means the same package in
  // `mods`, `named`, `needed` and catalogue.Packages.
  std::sort(catalogue.Packages.begin(), catalogue.Packages.end(), catalogueOrder);

  std::vector<Mod> mods;
  for (const BuiltPackage& package : catalogue.Packages) {
    if (package.Listed) mods.push_back(package.Entry);
  }
  // The listed packages come first, in the order of `mods`.
  const std::vector<Problems> named = lintPackageNames(mods);
  std::vector<PackageNeeds> needs;
  for (std::size_t i = 0; i < mods.size(); ++i) {
    needs.push_back({mods[i].FullName, mods[i].Version, catalogue.Packages[i].Dependencies});
  }
  const std::vector<Problems> needed = lintDependencies(needs);
  for (std::size_t i = 0; i < named.size(); ++i) {
    Problems& found = catalogue.Packages[i].Found;
    // Name problems go in front of the archive's own and dependency problems behind them, so the
    // order of Found is fixed.
    found.insert(found.begin(), named[i].begin(), named[i].end());
    found.insert(found.end(), needed[i].begin(), needed[i].end());
  }
  if (std::string loader = lintLoaderPresent(mods); !loader.empty())
    catalogue.Found.push_back(std::move(loader));
  // With nothing listed the time is passed as empty text, which makes encodeCatalogue leave the
  // key out.
  catalogue.Document =
      encodeCatalogue(mods, any ? formatUpdatedAt(newest) : "", catalogue.Installer);
  return catalogue;
}

std::string encodeCatalogue(const std::vector<Mod>& mods, std::string_view updatedAt,
                            const InstallerRelease& installer) {
  std::string out = "{\n  \"mods\": [";
  for (std::size_t i = 0; i < mods.size(); ++i) {
    // The separator is written before each entry, so no comma follows the last one.
    out += i == 0 ? "\n    " : ",\n    ";
    appendEntry(out, mods[i]);
  }
  // An empty list closes on the same line, as "[]".
  out += mods.empty() ? "]" : "\n  ]";
  if (!updatedAt.empty()) {
    out += ",\n  \"updatedAt\": ";
    appendJsonString(out, updatedAt);
  }
  // The version alone decides whether the key is written; the address and digest are then written
  // as they are.
  if (!installer.Version.empty()) {
    out += ",\n  \"installer\": {";
    appendJsonString(out, "version");
    out += ": ";
    appendJsonString(out, installer.Version);
    appendKey(out, "downloadUrl", installer.DownloadURL);
    appendKey(out, "sha256", installer.Sha256);
    out += "}";
  }
  return out + "\n}\n";
}

}  // namespace pw
