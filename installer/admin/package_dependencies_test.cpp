/*
 * Tests the dependency checks through buildCatalogue, from ZIP archives on disk to the problems of
 * each built package. dependencyProblems writes one case's archives into a fresh folder, builds
 * the catalogue and keeps only the dependency lines, which the table test compares by file name.
 * The second test looks at the whole problem list instead, for manifests whose dependencies do not
 * decode.
 */
#include "admin/package_dependencies.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "admin/catalogue_build.h"
#include "testing/test_temp_dir.h"
#include "testing/zip_test_builder.h"

namespace pw {
namespace {

using testing::TempDir;
using testing::writeTestFile;
using ziptest::buildZip;

// The file name carries the package's name and version; the manifest made by packageZip supplies
// only the dependencies that differ between cases.
struct Archive {
  std::string FileName;
  std::vector<std::string> Dependencies;
};

// A package archive whose manifest.json lists `dependencies`; a loader's
// files sit in a top folder, as the installer wants them.
std::string packageZip(const Archive& archive) {
  // Name and version are the same in each manifest. The expected "2.9.1" in the "older" case
  // therefore has to come from the file name.
  std::string manifest = R"({"name":"x","version_number":"1.0.0","dependencies":[)";
  for (std::size_t i = 0; i < archive.Dependencies.size(); ++i) {
    // The comma goes before each element but the first, which keeps the JSON list valid for zero,
    // one or more dependencies.
    manifest += (i == 0 ? "\"" : ",\"") + archive.Dependencies[i] + "\"";
  }
  manifest += "]}";
  const bool loader = archive.FileName.starts_with("BepInEx");
  return buildZip({{.Name = "manifest.json", .Data = manifest},
                   {.Name = loader ? "Pack/BepInEx/core/BepInEx.dll" : "Mod.dll", .Data = "dll"}});
}

// The dependency problems of each archive the build reads, by file name.
std::map<std::string, Problems> dependencyProblems(const std::vector<Archive>& archives) {
  // A new folder for each call keeps one case's archives out of the next case's pack.
  TempDir dir;
  for (const Archive& archive : archives)
    writeTestFile(dir / archive.FileName, packageZip(archive));
  Result<BuiltCatalogue> built = buildCatalogue({dir.path(), "https://mods.pl/files", ""});
  // EXPECT does not leave the function on failure, and ASSERT cannot be used where a value is
  // returned, so the next check returns by hand.
  EXPECT_TRUE(built.has_value()) << built.error().text();
  std::map<std::string, Problems> found;
  if (!built) return found;
  for (const BuiltPackage& package : built->Packages) {
    for (const std::string& problem : package.Found) {
      // The prefix matches both "zaleznosc ..." and "zaleznosci tworza cykl ...". A map entry is
      // made only on a match, so an empty map means that no package had a dependency problem.
      if (problem.starts_with("zaleznosc")) found[package.FileName].push_back(problem);
    }
  }
  return found;
}

// The "older" case needs a numeric comparison: 2.9.1 is below 2.10.0, though as plain text it
// would sort above it. In the "cycle" case Owner-D depends on the loop without being in it, and so
// must not appear in the result.
TEST(LintDependencies, ReadsManifestsAndReportsPerArchive) {
  const std::string kLoader = "BepInEx-BepInExPack-5.4.2100.zip";
  struct Case {
    const char* Label;
    std::vector<Archive> Archives;
    std::map<std::string, Problems> Expected;
  } cases[] = {
      {"missing",
       {{kLoader, {}}, {"Owner-A-1.0.0.zip", {"Zehs-REPOLib-2.1.0"}}},
       {{"Owner-A-1.0.0.zip", {"zaleznosc Zehs-REPOLib-2.1.0: nie ma jej wsrod paczek"}}}},
      {"older",
       {{kLoader, {}},
        {"Owner-A-1.0.0.zip", {"Zehs-REPOLib-2.10.0"}},
        {"Zehs-REPOLib-2.9.1.zip", {}}},
       {{"Owner-A-1.0.0.zip",
         {"zaleznosc Zehs-REPOLib-2.10.0: wsrod paczek jest tylko starsza wersja 2.9.1"}}}},
      {"newer, equal, any letter case, no version asked",
       {{kLoader, {}},
        {"Owner-A-1.0.0.zip", {"Zehs-REPOLib-2.1.0", "owner-b-3.0", "Owner-C"}},
        {"Zehs-REPOLib-2.10.0.zip", {}},
        {"Owner-B-3.0.0.zip", {}},
        {"Owner-C-0.1.zip", {}}},
       {}},
      {"self", {{kLoader, {}}, {"Owner-A-1.0.0.zip", {"Owner-A-2.0.0"}}}, {}},
      {"cycle",
       {{kLoader, {}},
        {"Owner-A-1.0.0.zip", {"Owner-B-1.0.0"}},
        {"Owner-B-1.0.0.zip", {"Owner-C-1.0.0"}},
        {"Owner-C-1.0.0.zip", {"Owner-A-1.0.0"}},
        {"Owner-D-1.0.0.zip", {"Owner-A-1.0.0"}}},
       {{"Owner-A-1.0.0.zip", {"zaleznosci tworza cykl: Owner-A -> Owner-B -> Owner-C -> Owner-A"}},
        {"Owner-B-1.0.0.zip", {"zaleznosci tworza cykl: Owner-B -> Owner-C -> Owner-A -> Owner-B"}},
        {"Owner-C-1.0.0.zip",
         {"zaleznosci tworza cykl: Owner-C -> Owner-A -> Owner-B -> Owner-C"}}}},
      {"the loader, by another name and version",
       {{"BepInEx-BepInExPack_REPO-5.4.21.zip", {}},
        {"Owner-A-1.0.0.zip", {"BepInEx-BepInExPack-5.4.2100"}}},
       {}},
      {"the loader, missing from the pack",
       {{"Owner-A-1.0.0.zip", {"BepInEx-BepInExPack-5.4.2100"}}},
       {{"Owner-A-1.0.0.zip",
         {"zaleznosc BepInEx-BepInExPack-5.4.2100: nie ma jej wsrod paczek"}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dependencyProblems(c.Archives), c.Expected) << c.Label;
  }
}

// One list holds a number and the other manifest has a bare string in place of the list.
TEST(LintDependencies, AManifestWhoseDependenciesAreNotStringsIsAProblem) {
  TempDir dir;
  writeTestFile(dir / "Owner-A-1.0.zip",
                buildZip({{.Name = "manifest.json", .Data = R"({"dependencies":["a",7]})"},
                          {.Name = "A.dll", .Data = "a"}}));
  writeTestFile(dir / "Owner-B-1.0.zip",
                buildZip({{.Name = "manifest.json", .Data = R"({"dependencies":"a"})"},
                          {.Name = "B.dll", .Data = "b"}}));
  Result<BuiltCatalogue> built = buildCatalogue({dir.path(), "https://mods.pl/files", ""});
  ASSERT_TRUE(built.has_value()) << built.error().text();
  // Stops the test before the two indexed reads below if a package is absent.
  ASSERT_EQ(built->Packages.size(), 2u);
  // Indices count from 0, so the 7 is dependencies[1]. Equality with a one-line list also demands
  // that the valid "a" before it is not reported as a missing dependency.
  EXPECT_EQ(built->Packages[0].Found,
            Problems{"manifest.json: json: cannot decode number into dependencies[1] of type "
                     "string"});
  EXPECT_EQ(built->Packages[1].Found,
            Problems{"manifest.json: json: cannot decode string into dependencies of type array "
                     "of string"});
}

}  // namespace
}  // namespace pw
