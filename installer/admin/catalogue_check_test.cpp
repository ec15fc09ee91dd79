/*
 * Runs checkCatalogue against a mod server held in memory and compares the lines it prints and its
 * return value. serve() registers an archive under the address of the Mod it returns, check()
 * wires fakes into CheckDeps and runs the real checking code, and the Print fake collects the
 * output in `lines`. That vector keeps growing over the runs of one test, so a test that calls
 * check() twice clears it in between.
 */
#include "admin/catalogue_check.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "testing/test_mod.h"
#include "testing/test_temp_dir.h"
#include "testing/zip_test_builder.h"
#include "util/path.h"

namespace pw {
namespace {

using testing::TempDir;
using testing::testMod;
using testing::writeTestFile;
using ziptest::buildZip;

constexpr const char* kUrl = "https://mods.test/api/mods";

// A mod server in memory: archives by address, served by copying them into
// the queue's files. The check's own folder lives inside the test's.
class CheckTest : public ::testing::Test {
 protected:
  // The address testMod makes is the key, so the Download fake finds the archive again by job.Url.
  // The Mod is returned by value: a test may change its Size or Sha256 afterwards without touching
  // what is served.
  Mod serve(const std::string& fullName, const std::string& archive) {
    Mod mod = testMod({.FullName = fullName, .Version = "1.0"}, "https://mods.test/files/");
    archives[mod.DownloadURL] = archive;
    return mod;
  }

  // The lambdas hold references to `mods` and to the fixture, which is fine because checkCatalogue
  // has finished before this method returns.
  int check(const std::vector<Mod>& mods) {
    CheckDeps deps;
    deps.FetchModList = [&]() -> Result<ModList> { return ModList{mods, ""}; };
    // Looks the address up without changing `archives`, so two downloads under way at once leave
    // the shared map as it was. An address nobody served fails like a missing page.
    deps.Download = [this](const DownloadJob& job, const std::string& destPath,
                           const DownloadProgress&) -> Status {
      const std::string& url = job.Url;
      auto found = archives.find(url);
      if (found == archives.end()) return fail("HTTP 404");
      Result<File> file = File::create(destPath, 0666);
      if (!file) return fail(file.error());
      return file->writeAll(found->second.data(), found->second.size());
    };
    deps.DownloadsAtOnce = 2;
    // The lambda just records and returns the path; the makeDirs call below creates the folder. It
    // has to do so on each call, since the run before has removed the folder.
    deps.MakeFolder = [this] { return Result<std::string>(madeFolder = dir / "downloads"); };
    (void)makeDirs(dir / "downloads");
    deps.Print = [this](std::string_view line) { lines.emplace_back(line); };
    return checkCatalogue(deps, kUrl);
  }

  TempDir dir;
  std::map<std::string, std::string> archives;
  std::vector<std::string> lines;
  std::string madeFolder;
};

// The loader has its BepInEx folder inside a top folder, while the mod starts at plugins/. Served
// under matching names, both pass the archive lint, so a test that expects a problem has to add it
// itself.
const std::string kLoader = buildZip({{.Name = "Pack/BepInEx/core/a.dll", .Data = "core"}});
const std::string kMod = buildZip({{.Name = "plugins/a.dll", .Data = "mod"}});

// The mod comes before the loader, against alphabetical order, so the expected lines also show
// that the output follows the catalogue.
TEST_F(CheckTest, PassesAGoodCatalogueAndRemovesItsDownloads) {
  Mod loader = serve("BepInEx-BepInExPack", kLoader);
  loader.Size = kLoader.size();
  loader.Sha256 = "ABD5B5BE06D2AF0ABE0CB5D6E8B6F4C1F0F1E65EDE4F6A3F6D9F5C1D43B27C00";
  Mod mod = serve("Owner-Mod", kMod);
  EXPECT_EQ(check({mod, loader}), 1);  // the sha256 above is made up
  lines.clear();
  // With no promised hash left to compare, the same archive and the same correct Size now pass.
  loader.Sha256.clear();
  EXPECT_EQ(check({mod, loader}), 0);
  EXPECT_EQ(lines,
            (std::vector<std::string>{std::string("Lista modow: ") + kUrl, "  [OK] Owner-Mod 1.0",
                                      "  [OK] BepInEx-BepInExPack 1.0",
                                      "Paczek: 2, bez problemow: 2, z problemami: 0."}));
  EXPECT_FALSE(dirExists(madeFolder));
}

// Seven packages give nine lines: the heading, one line for each package and the summary. The
// package at index i of the list is therefore at lines[i + 1]. A loader is listed, so no line
// about a missing one shifts the numbering.
TEST_F(CheckTest, ReportsEachPackagesProblemsOnItsLine) {
  Mod loader = serve("BepInEx-BepInExPack", kLoader);
  Mod sized = serve("Owner-Sized", kMod);
  sized.Size = kMod.size() + 1;
  Mod badHash = serve("Owner-BadHash", kMod);
  // Too malformed to be a hash. checkPackage reports it and clears its copy, so the archive is
  // still downloaded and linted but no second, mismatch problem joins the line.
  badHash.Sha256 = "xyz";
  Mod missing{.FullName = "Owner-Missing", .Version = "2", .DownloadURL = "https://mods.test/404"};
  Mod broken = serve("Owner-Broken", "not a zip");
  // Without an address the archive is never taken from the queue, yet the loop still releases its
  // place and goes on to the next package.
  Mod nowhere{.FullName = "Owner-Nowhere", .Version = "3"};
  // NUL is a reserved device name on Windows. The archive behind it is a good one, which leaves
  // the name as the sole problem.
  Mod device = serve("NUL", kMod);

  EXPECT_EQ(check({loader, sized, badHash, missing, broken, nowhere, device}), 1);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1], "  [OK] BepInEx-BepInExPack 1.0");
  EXPECT_EQ(lines[2], "  [BLAD] Owner-Sized 1.0: rozmiar archiwum sie nie zgadza: oczekiwano " +
                          std::to_string(kMod.size() + 1) + " B, pobrano " +
                          std::to_string(kMod.size()) + " B");
  EXPECT_EQ(lines[3],
            "  [BLAD] Owner-BadHash 1.0: nieprawidlowa suma sha256 w liscie modow: \"xyz\"");
  EXPECT_EQ(lines[4], "  [BLAD] Owner-Missing 2: pobieranie: HTTP 404");
  // Pins the beginning alone; the rest is the wording of the zip reader.
  EXPECT_TRUE(lines[5].starts_with("  [BLAD] Owner-Broken 1.0: zip ")) << lines[5];
  EXPECT_EQ(lines[6], "  [BLAD] Owner-Nowhere 3: brak adresu archiwum (downloadUrl)");
  EXPECT_EQ(lines[7], "  [BLAD] NUL 1.0: nieprawidlowa nazwa paczki: \"NUL\"");
  EXPECT_EQ(lines[8], "Paczek: 7, bez problemow: 1, z problemami: 6.");
  EXPECT_FALSE(dirExists(madeFolder));
}

// Owner-A wants Owner-B 2.0.0 while 1.0 is listed, and Owner-B wants a package that is not listed
// at all. The loader is also listed as 1.0 against a wanted 5.4.2100, but no warning is expected
// for it. The warnings follow the last package line because the dependencies are compared once
// every archive has been read, and the result stays 0.
TEST_F(CheckTest, DependenciesOfTheServedArchivesAreWarnings) {
  Mod loader = serve("BepInEx-BepInExPack", kLoader);
  auto withNeeds = [](const std::string& dependencies) {
    return buildZip({{.Name = "manifest.json", .Data = "{\"dependencies\":" + dependencies + "}"},
                     {.Name = "plugins/a.dll", .Data = "mod"}});
  };
  Mod a = serve("Owner-A", withNeeds(R"(["Owner-B-2.0.0","BepInEx-BepInExPack-5.4.2100"])"));
  Mod b = serve("Owner-B", withNeeds(R"(["Zehs-REPOLib-2.1.0"])"));
  EXPECT_EQ(check({loader, a, b}), 0);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                std::string("Lista modow: ") + kUrl, "  [OK] BepInEx-BepInExPack 1.0",
                "  [OK] Owner-A 1.0", "  [OK] Owner-B 1.0",
                "  [UWAGA] Owner-A 1.0: zaleznosc Owner-B-2.0.0: wsrod paczek jest tylko starsza "
                "wersja 1.0",
                "  [UWAGA] Owner-B 1.0: zaleznosc Zehs-REPOLib-2.1.0: nie ma jej wsrod paczek",
                "Paczek: 3, bez problemow: 3, z problemami: 0."}));
}

TEST_F(CheckTest, ACatalogueWithoutALoaderOrThatCannotBeFetchedFails) {
  // The one package is fine, so lines[1] is its [OK] line and the summary counts no failure; the
  // missing loader alone turns the result into 1.
  EXPECT_EQ(check({serve("Owner-Mod", kMod)}), 1);
  EXPECT_EQ(lines[2], "  [BLAD] na liscie nie ma paczki BepInEx (loadera modow)");

  lines.clear();
  // Download and MakeFolder stay empty on purpose: a failed fetch must return before either is
  // called, and calling an empty std::function throws.
  CheckDeps deps;
  deps.FetchModList = []() -> Result<ModList> { return fail("serwer zwrocil kod 404"); };
  deps.Print = [this](std::string_view line) { lines.emplace_back(line); };
  EXPECT_EQ(checkCatalogue(deps, kUrl), 1);
  EXPECT_EQ(lines.back(), "  [BLAD] Nie mozna pobrac listy modow: serwer zwrocil kod 404");
}

}  // namespace
}  // namespace pw
