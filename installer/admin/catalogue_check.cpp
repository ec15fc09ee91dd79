#include "admin/catalogue_check.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "admin/catalogue_build.h"
#include "admin/package_dependencies.h"
#include "admin/package_lint.h"
#include "install/archive_check.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/temp_folder.h"
#include "util/path.h"

namespace pw {
namespace {

// Takes the package's download out of the queue and checks it as the
// installer would before and while unpacking it; `needs` gets what its
// manifest.json says it depends on.
void checkArchive(DownloadQueue& downloads, std::size_t index, const Mod& mod,
                  const std::string& folder, Problems& found, PackageNeeds& needs) {
  const std::string path = joinPath({folder, "archive-" + std::to_string(index) + ".zip"});
  if (Status taken = downloads.take(index, path); !taken) {
    found.push_back(Error::wrap("pobieranie: ", std::move(taken.error())).text());
    return;
  }
  Result<ArchiveDigest> digest = archiveDigest(nativeFileSystem(), path);
  if (!digest) {
    found.push_back(Error::wrap("pobieranie: ", std::move(digest.error())).text());
  } else if (Status checked = checkDownloaded(mod, digest->Bytes, digest->Sha256); !checked) {
    found.push_back(checked.error().text());
  }
  Problems archive = lintArchive(path, packageKind(mod), mod.FullName);
  found.insert(found.end(), archive.begin(), archive.end());
  // The installer never reads the manifest: one it cannot read is no
  // problem here, only a package without dependencies.
  if (Result<std::optional<PackageManifest>> manifest = readPackageManifest(path);
      manifest && *manifest) {
    needs.Dependencies = (*manifest)->Dependencies;
  }
  (void)removePath(path);
}

// Everything the installer would meet with one package, its name aside.
void checkPackage(DownloadQueue& downloads, std::size_t index, const Mod& mod,
                  const Result<std::string>& folder, Problems& found, PackageNeeds& needs) {
  // A malformed sha256 is reported once, not compared as well.
  Mod promise = mod;
  if (Status promised = checkPromisedHash(promise); !promised) {
    found.push_back(promised.error().text());
    promise.Sha256.clear();
  }
  if (promise.DownloadURL.empty()) {
    found.push_back("brak adresu archiwum (downloadUrl)");
  } else if (!folder) {
    found.push_back(folder.error().text());
  } else {
    checkArchive(downloads, index, promise, *folder, found, needs);
  }
}

std::string packageLine(const Mod& mod, const Problems& found) {
  std::string line = found.empty() ? "  [OK] " : "  [BLAD] ";
  line += mod.FullName + " " + mod.Version;
  for (std::size_t i = 0; i < found.size(); ++i) line += (i == 0 ? ": " : "; ") + found[i];
  return line;
}

}  // namespace

int checkCatalogue(const CheckDeps& deps, std::string_view url) {
  deps.Print("Lista modow: " + std::string(url));
  Result<ModList> list = deps.FetchModList();
  if (!list) {
    deps.Print("  [BLAD] Nie mozna pobrac listy modow: " + list.error().text());
    return 1;
  }
  const std::vector<Mod>& mods = list->Mods;
  std::vector<Problems> found = lintPackageNames(mods);
  std::vector<DownloadJob> urls;
  for (const Mod& mod : mods) {
    urls.push_back(
        {mod.DownloadURL, mod.Sha256.empty() ? RedirectToHttp::Refuse : RedirectToHttp::Allow});
  }

  std::vector<PackageNeeds> needs;
  for (const Mod& mod : mods) needs.push_back({mod.FullName, mod.Version, {}});

  // The downloads' folder goes on every way out (and with an interrupt).
  const Result<std::string> folder = deps.MakeFolder();
  std::optional<TempFolder> owned;
  if (folder) owned.emplace(nativeFileSystem(), *folder);
  std::size_t failed = 0;
  {
    DownloadQueue downloads(std::move(urls), deps.DownloadsAtOnce, deps.Download, folder);
    for (std::size_t i = 0; i < mods.size(); ++i) {
      checkPackage(downloads, i, mods[i], folder, found[i], needs[i]);
      downloads.release(i);
      if (interruptRequested()) finishInterrupted();
      deps.Print(packageLine(mods[i], found[i]));
      if (!found[i].empty()) ++failed;
    }
  }
  // Dependencies are warnings: the installer installs the package all the
  // same, and only the game finds out.
  const std::vector<Problems> needed = lintDependencies(needs);
  for (std::size_t i = 0; i < mods.size(); ++i) {
    for (const std::string& problem : needed[i]) {
      deps.Print("  [UWAGA] " + mods[i].FullName + " " + mods[i].Version + ": " + problem);
    }
  }
  const std::string loader = lintLoaderPresent(mods);
  if (!loader.empty()) deps.Print("  [BLAD] " + loader);
  deps.Print("Paczek: " + std::to_string(mods.size()) +
             ", bez problemow: " + std::to_string(mods.size() - failed) +
             ", z problemami: " + std::to_string(failed) + ".");
  return failed == 0 && loader.empty() ? 0 : 1;
}

}  // namespace pw
