/*
 * Predicts what installing a package would do, without writing anything. lintArchive opens the
 * archive, lets readLayout sort its entries with the installer's own unpacking and placement
 * functions, reads the files that would be written, and turns the collected Layout into Polish
 * problem lines. The sorting judges names alone and the reading judges data, so damaged data does
 * not hide layout problems. The functions at the end work on the catalogue's list of mods and open
 * no archive.
 */
#include "admin/package_lint.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "install/install.h"
#include "install/placement.h"
#include "util/ascii.h"
#include "util/path.h"
#include "util/text.h"
#include "zip/unzip.h"
#include "zip/zip_reader.h"

namespace pw {
namespace {

// Where the lint pretends to unpack: the unpacker's rules depend only on
// the names below this folder.
constexpr std::string_view kUnpackRoot = "package";
constexpr std::string_view kLoaderFolder = "BepInEx";
// More passed-over entries than this are counted, not named.
constexpr std::size_t kNamedEntries = 5;
// Files are read in blocks of 65536 bytes, so memory use does not grow with their size.
constexpr std::size_t kReadBlock = 64 * 1024;

// The path elements of an entry below the unpacking folder.
std::vector<std::string_view> elementsBelowRoot(std::string_view target, std::size_t rootSize) {
  // For "package/plugins/A.dll" and a root of 7 characters the rest starts at index 8 and gives
  // "plugins" and "A.dll". The elements are views into target, which must outlive them.
  std::vector<std::string_view> elements;
  if (target.size() <= rootSize) return elements;
  std::string_view relative = target.substr(rootSize + 1);
  while (!relative.empty()) {
    const std::size_t end = relative.find(kPathSeparator);
    elements.push_back(relative.substr(0, end));
    // The last element has no separator after it. A trailing separator instead leaves relative
    // empty, so no empty element is added for it.
    if (end == std::string_view::npos) break;
    relative.remove_prefix(end + 1);
  }
  return elements;
}

// What the lint learns of the archive's layout while walking its entries.
struct Layout {
  std::vector<std::string> PassedOver;
  // These point into the reader's entry list, so the layout must not outlive its ZipReader.
  std::vector<const ZipEntry*> FilesToWrite;  // metadata files left out
  bool HasMetadata = false;
  bool LoaderFolderAtRoot = false;
  bool LoaderFolderInTopFolder = false;
  std::string LoaderFolderInMod;               // the first such folder's path, '/' between elements
  std::vector<std::string> LibrariesInConfig;  // mod DLLs the placement puts in BepInEx/config
};

bool isLoaderFolder(std::string_view element) { return equalsAsciiFold(element, kLoaderFolder); }

// Folders the unpacking makes for one entry: every element but a file's
// last. A mod's one leading BepInEx folder is placed like the managers
// place it (see placement.h); one further in lands inside the package.
void noteFolders(Layout& layout, const std::vector<std::string_view>& elements, bool directory) {
  // A file "Pack/BepInEx" counts one folder, a directory of that name two, so only the directory
  // is taken for a loader folder. The elements must not be empty, or the subtraction would wrap;
  // readLayout skips such entries first.
  const std::size_t folders = directory ? elements.size() : elements.size() - 1;
  if (folders >= 1 && isLoaderFolder(elements[0])) layout.LoaderFolderAtRoot = true;
  if (folders >= 2 && isLoaderFolder(elements[1])) layout.LoaderFolderInTopFolder = true;
  // Starts at 1 because a BepInEx folder at the root is no problem for a mod. The path is kept
  // across entries, so the first find in the whole archive stays: "Mod/BepInEx/plugins/A.dll"
  // gives "Mod/BepInEx".
  for (std::size_t i = 1; i < folders && layout.LoaderFolderInMod.empty(); ++i) {
    if (!isLoaderFolder(elements[i])) continue;
    for (std::size_t j = 0; j <= i; ++j) {
      if (j > 0) layout.LoaderFolderInMod += '/';
      layout.LoaderFolderInMod += elements[j];
    }
  }
}

bool isLibrary(std::string_view name) {
  // The length test keeps the substr offset from wrapping on short names and leaves out a file
  // called just ".dll".
  return name.size() > 4 && equalsAsciiFold(name.substr(name.size() - 4), ".dll");
}

Layout readLayout(const ZipReader& zip) {
  Layout layout;
  const std::string root(kUnpackRoot);
  for (const ZipEntry& entry : zip.entries()) {
    // A passed-over entry adds nothing else to the layout. An archive made only of such entries is
    // thus also reported as having no file to install.
    if (!unpacksEntry(root, entry.Name)) {
      layout.PassedOver.push_back(entry.Name);
      continue;
    }
    const std::string target = joinPath({root, entry.Name});
    const std::vector<std::string_view> elements = elementsBelowRoot(target, root.size());
    if (elements.empty()) continue;  // the package's folder itself
    const bool directory = isDirectoryEntry(entry);
    // Runs before files are sorted out, so empty directories and the folders around metadata files
    // count too.
    noteFolders(layout, elements, directory);
    if (directory) continue;
    // Only the last element is compared, so "docs/README.md" is metadata at any depth.
    if (packageMetadataFiles().contains(std::string(elements.back()))) {
      layout.HasMetadata = true;
      continue;
    }
    layout.FilesToWrite.push_back(&entry);
    // Done for loader archives as well, where addLayoutProblems returns before it looks at the
    // result.
    std::optional<PlacedEntry> placed =
        placeModEntry(target.substr(root.size() + 1), /*directory=*/false);
    if (placed && placed->Part == PackagePart::Config && isLibrary(elements.back()))
      layout.LibrariesInConfig.push_back(entry.Name);
  }
  return layout;
}

// Reads every file the installer would write, as it would: the reader
// checks sizes and CRC-32 at each file's end. The first failure ends it.
std::string readFiles(ZipReader& zip, const std::vector<const ZipEntry*>& files) {
  // The data itself is thrown away; one buffer serves all the files.
  std::vector<unsigned char> buffer(kReadBlock);
  for (const ZipEntry* entry : files) {
    Result<ZipEntryReader> data = zip.openEntry(*entry);
    if (!data) return data.error().text();
    for (;;) {
      Result<std::size_t> n = data->read(buffer.data(), buffer.size());
      if (!n) return n.error().text();
      // A read of zero bytes is the end of the file. Stopping sooner would miss the checks made
      // there.
      if (*n == 0) break;
    }
  }
  return {};
}

void addPassedOver(Problems& problems, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size() && i < kNamedEntries; ++i) {
    problems.push_back("wpis archiwum zostanie pominiety przy rozpakowywaniu: " +
                       quotedText(names[i]));
  }
  // With eight entries passed over, five are named and this line counts the other 3.
  if (names.size() > kNamedEntries) {
    problems.push_back("i " + std::to_string(names.size() - kNamedEntries) +
                       " innych wpisow pominietych przy rozpakowywaniu");
  }
}

void addLayoutProblems(Problems& problems, const Layout& layout, PackageKind kind,
                       std::string_view fullName) {
  if (layout.FilesToWrite.empty()) {
    problems.push_back(layout.HasMetadata
                           ? "archiwum zawiera tylko pliki opisu paczki (icon.png, manifest.json, "
                             "README.md, CHANGELOG.md), ktorych instalator nie kopiuje"
                           : "archiwum nie zawiera zadnego pliku do zainstalowania");
    // With nothing to install, advice on where folders land would have no file to apply to.
    return;
  }
  if (kind == PackageKind::Loader) {
    // Either position is enough, and the loader gets none of the mod checks below.
    if (!layout.LoaderFolderAtRoot && !layout.LoaderFolderInTopFolder) {
      problems.push_back(
          "archiwum loadera nie ma folderu z folderem BepInEx: jego pliki trafia luzem do "
          "folderu gry");
    }
    return;
  }
  if (!layout.LoaderFolderInMod.empty()) {
    problems.push_back("archiwum moda zawiera folder BepInEx (" +
                       quotedText(layout.LoaderFolderInMod) + "): trafi on do BepInEx/plugins/" +
                       std::string(fullName) + "/, a nie do folderu gry");
  }
  for (const std::string& name : layout.LibrariesInConfig) {
    problems.push_back("biblioteka w folderze config archiwum: " + quotedText(name) +
                       " trafi do BepInEx/config, skad BepInEx jej nie wczyta");
  }
}

}  // namespace

PackageKind packageKind(const Mod& mod) {
  return isLoaderPackage(mod) ? PackageKind::Loader : PackageKind::Mod;
}

// Problems come in a fixed order: the first data error, passed-over entries, then the layout. Only
// an archive that cannot be opened ends the check early, with that one problem.
Problems lintArchive(const std::string& archivePath, PackageKind kind, std::string_view fullName) {
  Problems problems;
  Result<ZipReader> zip = ZipReader::open(archivePath);
  if (!zip) {
    problems.push_back(zip.error().text());
    return problems;
  }
  const Layout layout = readLayout(*zip);
  if (std::string failed = readFiles(*zip, layout.FilesToWrite); !failed.empty()) {
    problems.push_back(std::move(failed));
  }
  addPassedOver(problems, layout.PassedOver);
  addLayoutProblems(problems, layout, kind, fullName);
  return problems;
}

// Compares each entry with all the others, so a shared name is reported on both sides, and three
// entries sharing one get two lines each.
std::vector<Problems> lintPackageNames(const std::vector<Mod>& mods) {
  std::vector<Problems> problems(mods.size());
  for (std::size_t i = 0; i < mods.size(); ++i) {
    const PackageKind kind = packageKind(mods[i]);
    // A loader's name is not put through checkPackageName, but it is still compared with other
    // loaders' names.
    if (kind == PackageKind::Mod) {
      if (Status named = checkPackageName(mods[i].FullName); !named) {
        problems[i].push_back(named.error().text());
      }
    }
    for (std::size_t j = 0; j < mods.size(); ++j) {
      if (j == i || packageKind(mods[j]) != kind ||
          !equalsAsciiFold(mods[i].FullName, mods[j].FullName)) {
        continue;
      }
      problems[i].push_back("ta sama nazwa paczki co " + quotedText(mods[j].DownloadURL));
    }
  }
  return problems;
}

// An empty list also gives the problem, since the loop then finds no loader.
std::string lintLoaderPresent(const std::vector<Mod>& mods) {
  for (const Mod& mod : mods) {
    if (isLoaderPackage(mod)) return {};
  }
  return "na liscie nie ma paczki BepInEx (loadera modow)";
}

}  // namespace pw
