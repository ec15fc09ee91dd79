// Checking a published catalogue the way players' installers will meet it:
// the work of "pakwright-catalogue check".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "catalogue/mod.h"
#include "install/download_queue.h"
#include "util/error.h"

namespace pw {

/// What the check runs on; the program's own parts, or fakes in tests.
struct CheckDeps {
  /// Fetches and decodes the catalogue (fetchModList in the program).
  std::function<Result<ModList>()> FetchModList;
  /// Fetches one archive into a file (downloadWithRetries in the program).
  DownloadQueue::Download Download;
  std::size_t DownloadsAtOnce = 1;
  /// Makes a fresh folder for the downloads; the check removes it with
  /// everything in it before it returns.
  std::function<Result<std::string>()> MakeFolder;
  /// Writes one line of output (the text without its line end).
  std::function<void(std::string_view line)> Print;
};

/// Fetches the catalogue at `url` (named in the output), then every
/// package's archive, DownloadsAtOnce at a time, and checks each as the
/// installer would install it: its name (lintPackageNames), the catalogue's
/// sha256 (checkPromisedHash), the download, its size and SHA-256 against
/// the catalogue (checkDownloaded) and the archive itself (lintArchive).
/// Prints one line per package in catalogue order, "  [OK] <fullName>
/// <version>" or "  [BLAD] <fullName> <version>: <problem>; <problem>...",
/// then a warning line "  [UWAGA] <fullName> <version>: <problem>" for each
/// problem of the dependencies the archives' manifest.json files name
/// (lintDependencies), a line for a catalogue without a loader package,
/// and a summary line. Returns 0 when nothing had a problem, else 1 (also
/// when the catalogue cannot be fetched); the warnings change neither.
int checkCatalogue(const CheckDeps& deps, std::string_view url);

}  // namespace pw
