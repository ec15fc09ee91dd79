// The installers with real archives, a real unpacking and a real file
// system (or one that fails on demand); the fetching step copies an archive
// file that the test wrote.
#include "install/install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "install/install_state.h"
#include "install/session.h"
#include "install/swap.h"
#include "platform/fs.h"
#include "testing/test_faulty_fs.h"
#include "testing/test_mod.h"
#include "testing/test_temp_dir.h"
#include "testing/zip_test_builder.h"
#include "util/path.h"

#ifdef _WIN32
#include "platform/win32.h"
#endif

namespace pw {
namespace {

using testing::FaultyFileSystem;
using testing::readTestFile;
using testing::TempDir;
using testing::testMod;
using testing::writeTestFile;
using ziptest::buildZip;
using ziptest::TestEntry;

// Points the system's temporary folder somewhere else for one test.
class TempDirOverride {
 public:
  // Windows programs may look at either TMP or TEMP, so both are set there. The environment
  // belongs to the whole process, so two of these alive at once would undo each other's work.
  explicit TempDirOverride(const std::string& dir) {
#ifdef _WIN32
    set(L"TMP", win::widen(dir));
    set(L"TEMP", win::widen(dir));
#else
    set("TMPDIR", dir);
#endif
  }
  // Each variable is saved once under its own name, so the order of restoring does not matter.
  ~TempDirOverride() {
    for (const auto& [name, value] : saved_) restore(name, value);
  }

 private:
#ifdef _WIN32
  void set(const wchar_t* name, const std::wstring& value) {
    // Windows limits a variable to 32,767 characters, which fits here together with the closing
    // zero, so the call is never asked to retry with a larger buffer.
    wchar_t old[32768];
    DWORD n = GetEnvironmentVariableW(name, old, 32768);
    // The returned length leaves out the closing zero. A length of 0 is saved as nullopt, and the
    // variable is then removed on restoring.
    saved_.push_back(
        {name, n > 0 ? std::optional<std::wstring>(std::wstring(old, n)) : std::nullopt});
    SetEnvironmentVariableW(name, value.c_str());
  }
  static void restore(const std::wstring& name, const std::optional<std::wstring>& value) {
    // A null value deletes the variable instead of setting it to an empty text.
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
#else
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    // Copied before setenv runs, because the pointer from getenv may no longer be valid once the
    // variable changes.
    saved_.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
    // The last argument lets the call replace a value that is already there; with 0 the old folder
    // would stay in use.
    setenv(name, value.c_str(), 1);
  }
  static void restore(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      // A variable that was not set before is removed, as one set to an empty text would not be
      // the same to those who read it.
      unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
#endif
};

// A folder that cannot be listed gives a name no test expects, so it fails a comparison with an
// empty list instead of passing for one. Sorting allows comparison with fixed lists, in byte
// order: capitals come before small letters.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (!listDir(dir, names)) return {"<unlistable>"};
  std::sort(names.begin(), names.end());
  return names;
}

// What the program's folder in the game folder holds; it may be missing.
// What is left in the program's folder besides the install record, which
// stays there for good.
std::vector<std::string> stateLeftovers(const std::string& game) {
  // A missing folder counts as nothing left; namesIn would report it as unlistable.
  std::vector<std::string> names =
      dirExists(stateDir(game)) ? namesIn(stateDir(game)) : std::vector<std::string>{};
  // Only the record is taken out. A journal, a download or a staging folder still there stays in
  // the list and fails the test.
  std::erase(names, std::string(kInstallRecordName));
  return names;
}

// Copies a file through `fs`, so that its faults reach the fetching step.
Status copyThrough(FileSystem& fs, const std::string& from, const std::string& to) {
  // Read from the native file system: the source stands for the network and is no step of the
  // installer. Only the creation and the write below can be made to fail.
  Result<std::string> data = readFile(from);
  if (!data) return fail(data.error());
  Result<File> file = fs.create(to, 0666);
  if (!file) return fail(file.error());
  return fs.write(*file, data->data(), data->size());
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made before each test, since the environment already points here and the listings of it
    // would otherwise read as unlistable.
    ASSERT_TRUE(makeDirs(temp_).has_value());
    ASSERT_TRUE(makeDirs(game_).has_value());
  }

  // A fetching step that copies the archive file named by the URL and
  // records what it was asked for.
  FetchArchive fetchLocal(FileSystem& fs = nativeFileSystem()) {
    // Keeps references to the fixture and to `fs`, so both must outlive the Installer that holds
    // this function.
    return [this, &fs](const std::string& url, const std::string& destPath) -> Status {
      fetchedUrls_.push_back(url);
      fetchedTo_.push_back(destPath);
      // Listed in the middle of the fetch, because a temporary folder made and removed again by
      // the installer would leave no trace to find afterwards.
      tempSeenDuringFetch_ = namesIn(temp_);
      // An address with this prefix stands for a download that fails, before any file is created.
      if (url.starts_with("missing:")) return fail("HTTP 404");
      return copyThrough(fs, url, destPath);
    };
  }

  // The Installer goes away on return, so its run is over and the journal folded when the test
  // looks at the program's folder.
  Status installMod(const Mod& m) {
    Installer installer(nativeFileSystem(), game_, fetchLocal());
    return installer.installMod(m);
  }
  Status installBepInEx(const Mod& m) {
    Installer installer(nativeFileSystem(), game_, fetchLocal());
    return installer.installBepInEx(m);
  }

  std::string archive(const std::string& name, const std::vector<TestEntry>& entries) {
    // The same name overwrites the earlier archive. Tests that keep several versions at hand give
    // each its own name.
    const std::string path = tmp_ / ("archives/" + name);
    writeTestFile(path, buildZip(entries));
    return path;
  }

  Mod mod(const std::string& fullName, const std::string& url) {
    // The short name is set to a word that must not turn up on the disk: folders are named after
    // FullName.
    return testMod({.FullName = fullName, .Name = "ignored", .DownloadURL = url});
  }

  std::string plugins(std::string_view relative = "") const {
    return joinPath({game_, "BepInEx", "plugins", relative});
  }

  // The archive downloads as "mod.zip" or "bepinex.zip" into the download
  // folder on the game's volume, never into the system's temporary folder;
  // nothing of it is left afterwards, and nothing of the staging either.
  void expectTempUsedAndGone(const std::string& archiveName) {
    // Two checks of the system's temporary folder, one taken during the fetch and one now, show
    // that it was not used in between either.
    EXPECT_TRUE(tempSeenDuringFetch_.empty());
    EXPECT_EQ(fetchedTo_.back(), joinPath({downloadDir(game_), archiveName}));
    EXPECT_TRUE(namesIn(temp_).empty());
    EXPECT_TRUE(stateLeftovers(game_).empty());
  }

  TempDir tmp_;
  const std::string temp_ = tmp_ / "temp";
  // The order of these members matters: tmp_ must exist before the paths built from it, and the
  // override is destroyed before tmp_, so the environment no longer points into the folder when
  // that is deleted.
  TempDirOverride tempOverride_{temp_};
  // The space and the letters outside ASCII put each test of this fixture through paths that need
  // proper conversion.
  const std::string game_ = tmp_ / "gra zażółć";
  std::vector<std::string> fetchedUrls_;
  std::vector<std::string> fetchedTo_;
  std::vector<std::string> tempSeenDuringFetch_;
};

TEST(PackageName, AcceptsPlainElements) {
  // Many of these lie just beside a refused name. A device name counts only when it is whole and
  // its digit is 1 to 9, so CONSOLE, COM10 and LPT0 pass; dots matter at the end, so "..a" and
  // "a..b" pass.
  for (const char* name : {"Owner-Mod", "a", "a.b", "Zażółć-Gęślą", ".hidden", "x y", "CONSOLE",
                           "NULL", "COM10", "LPT0", "COM", "con_x", "..a", "a..b", "Ünïcödé"}) {
    EXPECT_TRUE(checkPackageName(name).has_value()) << name;
  }
}

TEST(PackageName, RefusesNamesWindowsWouldAlterOrMisread) {
  // Windows drops dots and spaces at the end of a name, so "x." would land in the folder of "x".
  // Device names are refused in any case and with any extension, even after a space as in "nul
  // .txt". The last name ends in a superscript one, written as its two UTF-8 bytes, which Windows
  // takes for the digit in COM1.
  for (const char* name :
       {"",          ".",        "..",   "...",  "a/b",      "a\\b",       "/",
        "\\",        "C:",       "a:b",  "x.",   "x ",       " ",          "a<b",
        "a>b",       "a\"b",     "a|b",  "a?b",  "a*b",      "a\tb",       "a\nb",
        "a\x1b[31m", "a\x7f",    "CON",  "con",  "Nul",      "prn.txt",    "AUX.tar.gz",
        "com1",      "COM9.dll", "lpt1", "LPT9", "nul .txt", "COM\xC2\xB9"}) {
    EXPECT_FALSE(checkPackageName(name).has_value()) << name;
  }
  // The length is given because the text would otherwise end at the zero byte. The message shows
  // such bytes as \x00, so a name from the catalogue cannot send control characters to the
  // console.
  EXPECT_EQ(checkPackageName(std::string("a\0b", 3)).error().text(),
            "nieprawidlowa nazwa paczki: \"a\\x00b\"");
  EXPECT_EQ(checkPackageName("..").error().text(), "nieprawidlowa nazwa paczki: \"..\"");
  // Quotes and backslashes in the name are escaped too, so the end of the quoted name stays clear.
  EXPECT_EQ(checkPackageName("a\"\\\x1b").error().text(),
            "nieprawidlowa nazwa paczki: \"a\\\"\\\\\\x1b\"");
}

TEST_F(InstallTest, RejectedNameTouchesNothing) {
  // A name such as "" or ".." joined to the plugins folder would mean that folder itself or its
  // parent, and replacing it would take this other mod along.
  writeTestFile(plugins("other/keep.dll"), "keep");
  for (const char* name : {"", "..", "x.", "...", "a/b", "CON"}) {
    Status installed = installMod(mod(name, "any"));
    ASSERT_FALSE(installed.has_value()) << name;
    EXPECT_TRUE(installed.error().text().starts_with("nieprawidlowa nazwa paczki: "));
  }
  // The name is judged before the download, so the address is never asked for.
  EXPECT_TRUE(fetchedUrls_.empty());
  EXPECT_TRUE(namesIn(temp_).empty());
  EXPECT_EQ(readTestFile(plugins("other/keep.dll")), "keep");
  EXPECT_EQ(namesIn(plugins()), std::vector<std::string>{"other"});
}

TEST_F(InstallTest, ModReplacesItsPluginFolderWithoutMetadata) {
  // Put there without an install, so no record names it. The folder is replaced and old.dll is not
  // carried over.
  writeTestFile(plugins("Owner-Mod/old.dll"), "from before");
  writeTestFile(plugins("Other-Mod/keep.dll"), "keep");
  // The leading plugins/ is not repeated below the mod's own folder, and metadata files are left
  // out at the top as well as in the subfolder. x.dll uses method 8, deflate, so decompression is
  // exercised too.
  const std::string url = archive("mod.zip", {{.Name = "manifest.json", .Data = "{}"},
                                              {.Name = "icon.png", .Data = "png"},
                                              {.Name = "README.md", .Data = "r"},
                                              {.Name = "CHANGELOG.md", .Data = "c"},
                                              {.Name = "plugins/x.dll", .Data = "dll", .Method = 8},
                                              {.Name = "plugins/sub/README.md", .Data = "r"}});
  Status installed = installMod(mod("Owner-Mod", url));
  ASSERT_TRUE(installed.has_value()) << installed.error().text();

  // A folder that held only a metadata file is not made.
  EXPECT_EQ(namesIn(plugins("Owner-Mod")), std::vector<std::string>{"x.dll"});
  EXPECT_EQ(readTestFile(plugins("Owner-Mod/x.dll")), "dll");
  EXPECT_EQ(readTestFile(plugins("Other-Mod/keep.dll")), "keep");
  EXPECT_EQ(namesIn(plugins()), (std::vector<std::string>{"Other-Mod", "Owner-Mod"}));
  ASSERT_EQ(fetchedUrls_, std::vector<std::string>{url});
  expectTempUsedAndGone("mod.zip");
}

// Unlike a loader's package, a mod's archive is not searched for a folder that holds BepInEx. Top
// is no folder with a meaning of its own, so everything below it, even its BepInEx, stays at the
// same path under plugins/M.
TEST_F(InstallTest, ModKeepsATopFolderOfItsArchive) {
  const std::string url = archive(
      "top.zip", {{.Name = "Top/a.dll", .Data = "a"}, {.Name = "Top/BepInEx/b.dll", .Data = "b"}});
  ASSERT_TRUE(installMod(mod("M", url)).has_value());
  EXPECT_EQ(readTestFile(plugins("M/Top/a.dll")), "a");
  EXPECT_EQ(readTestFile(plugins("M/Top/BepInEx/b.dll")), "b");
}

TEST_F(InstallTest, FailedDownloadOrUnpackingLeavesThePluginFolderAsItWas) {
  writeTestFile(plugins("M/old.dll"), "old");

  // The message names the step that failed and then the reason; the reason alone stays available
  // as the cause.
  Status fetched = installMod(mod("M", "missing:x"));
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().text(), "pobieranie: HTTP 404");
  ASSERT_NE(fetched.error().cause(), nullptr);
  EXPECT_EQ(fetched.error().cause()->text(), "HTTP 404");

  writeTestFile(tmp_ / "archives/broken.zip", "this is no archive");
  Status unpacked = installMod(mod("M", tmp_ / "archives/broken.zip"));
  ASSERT_FALSE(unpacked.has_value());
  EXPECT_TRUE(unpacked.error().text().starts_with("rozpakowywanie: ")) << unpacked.error().text();
  ASSERT_NE(unpacked.error().cause(), nullptr);
  // Compares the whole text with its cause, since the exact words of the unpacking error are not
  // this test's concern.
  EXPECT_EQ("rozpakowywanie: " + unpacked.error().cause()->text(), unpacked.error().text());

  Status loader = installBepInEx(mod("BepInEx", "missing:y"));
  ASSERT_FALSE(loader.has_value());
  EXPECT_EQ(loader.error().text(), "pobieranie: HTTP 404");

  EXPECT_EQ(namesIn(plugins("M")), std::vector<std::string>{"old.dll"});
  // The failed loader has put nothing beside BepInEx, which is there only because of the mod file
  // written above.
  EXPECT_EQ(namesIn(game_), std::vector<std::string>{"BepInEx"});
  EXPECT_TRUE(namesIn(temp_).empty());
  EXPECT_TRUE(stateLeftovers(game_).empty());
}

TEST_F(InstallTest, ArchiveWithNothingToInstallFailsAndKeepsThePluginFolder) {
  writeTestFile(plugins("M/old.dll"), "old");
  const std::string empty = archive("empty.zip", {});
  // The entry leads out of the folder it would be unpacked into, so it does not get there and this
  // archive ends just like the empty one.
  const std::string outside = archive("outside.zip", {{.Name = "../evil.dll", .Data = "x"}});
  for (const std::string& url : {empty, outside}) {
    Status installed = installMod(mod("M", url));
    ASSERT_FALSE(installed.has_value()) << url;
    // The error comes from opening the staging folder, which these archives give no reason to
    // exist.
    EXPECT_TRUE(installed.error().text().starts_with("open " + stagingDir(game_) + ": "))
        << installed.error().text();
    EXPECT_EQ(namesIn(plugins("M")), std::vector<std::string>{"old.dll"});
  }
  // Only metadata files: an empty plugin folder, as the archive says.
  const std::string metadata = archive("metadata.zip", {{.Name = "manifest.json", .Data = "{}"}});
  ASSERT_TRUE(installMod(mod("M", metadata)).has_value());
  EXPECT_TRUE(namesIn(plugins("M")).empty());
  EXPECT_TRUE(namesIn(temp_).empty());
}

TEST_F(InstallTest, LoaderMergesItsPackageRootIntoTheGameFolder) {
  writeTestFile(game_ + "/REPO.exe", "game");
  writeTestFile(game_ + "/winhttp.dll", "old loader");
  writeTestFile(game_ + "/BepInEx/plugins/Some-Mod/x.dll", "mod");
  // BepInExPack is the package root, as it holds a BepInEx folder, and its content goes straight
  // into the game folder. The three metadata files lie outside that root and stay behind, while
  // changelog.txt lies inside and is installed. The entry below .pakwright would land in the
  // program's own folder; the check at the end shows that it does not.
  const std::string url =
      archive("bepinex.zip", {{.Name = "icon.png", .Data = "png"},
                              {.Name = "manifest.json", .Data = "{}"},
                              {.Name = "README.md", .Data = "r"},
                              {.Name = "BepInExPack/BepInEx/core/BepInEx.dll", .Data = "core"},
                              {.Name = "BepInExPack/BepInEx/.pakwright/journal", .Data = "no"},
                              {.Name = "BepInExPack/winhttp.dll", .Data = "new loader"},
                              {.Name = "BepInExPack/doorstop_config.ini", .Data = "ini"},
                              {.Name = "BepInExPack/changelog.txt", .Data = "kept"}});
  Status installed = installBepInEx(mod("BepInEx-BepInExPack", url));
  ASSERT_TRUE(installed.has_value()) << installed.error().text();
  EXPECT_EQ(namesIn(game_), (std::vector<std::string>{"BepInEx", "REPO.exe", "changelog.txt",
                                                      "doorstop_config.ini", "winhttp.dll"}));
  EXPECT_EQ(readTestFile(game_ + "/BepInEx/core/BepInEx.dll"), "core");
  EXPECT_EQ(readTestFile(game_ + "/winhttp.dll"), "new loader");
  EXPECT_EQ(readTestFile(game_ + "/REPO.exe"), "game");
  // The loader is merged file by file, so what its package does not ship, mods included, stays.
  EXPECT_EQ(readTestFile(game_ + "/BepInEx/plugins/Some-Mod/x.dll"), "mod");
  expectTempUsedAndGone("bepinex.zip");
}

TEST_F(InstallTest, LoaderWithAFileWhereTheGameHasAFolderChangesNothing) {
  writeTestFile(game_ + "/winhttp.dll", "old loader");
  writeTestFile(game_ + "/BepInEx/core/keep.txt", "k");
  // winhttp.dll alone could be replaced, but BepInEx/core would be a file where a folder stands.
  // The package goes in whole or not at all, so the old winhttp.dll has to stay as well.
  const std::string url = archive("bepinex.zip", {{.Name = "winhttp.dll", .Data = "new"},
                                                  {.Name = "BepInEx/core", .Data = "a file"}});
  Status installed = installBepInEx(mod("BepInEx", url));
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(readTestFile(game_ + "/winhttp.dll"), "old loader");
  EXPECT_EQ(readTestFile(game_ + "/BepInEx/core/keep.txt"), "k");
  EXPECT_TRUE(stateLeftovers(game_).empty());
}

// Every file below `dir`, relative to it with "/", and its content.
std::map<std::string, std::string> filesIn(const std::string& dir) {
  std::map<std::string, std::string> files;
  Result<std::vector<RecordedFile>> listed = listTreeFiles(nativeFileSystem(), dir);
  // A name no test expects, so a folder that cannot be listed never compares equal to an empty
  // one.
  if (!listed) return {{"<unlistable>", ""}};
  for (const RecordedFile& file : *listed) {
    // Listed paths use "/" on each platform and are turned into the platform's spelling before the
    // file is read.
    files[file.Path] = readTestFile(joinPath({dir, fromRecordPath(file.Path)}));
  }
  return files;
}

// The shapes real mod archives come in, through the installer to the disk.
TEST_F(InstallTest, EachPartOfAModArchiveLandsWhereTheLoaderLooksForIt) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    std::string Name;
    std::vector<TestEntry> Entries;
    Files Want;  // below BepInEx
  };
  // Added to the archive of each case and expected in none of the results.
  const std::vector<TestEntry> metadata = {{.Name = "manifest.json", .Data = "{}"},
                                           {.Name = "icon.png", .Data = "png"},
                                           {.Name = "README.md", .Data = "r"}};
  // A part's folder, with or without BepInEx before it, decides the target, and the package's name
  // goes in between: "patchers/X.Preload.dll" becomes patchers/O-M/X.Preload.dll. Settings are the
  // exception and go into the shared config folder without the name. Case does not matter, so
  // "bepinex/Patchers/P.dll" lands in patchers/O-M/P.dll. What belongs to no known part goes to
  // the plugin folder with its path, as assets/bundle does.
  const Case cases[] = {
      {"root DLL", {{.Name = "Mod.dll", .Data = "m"}}, {{"plugins/O-M/Mod.dll", "m"}}},
      {"plugins/",
       {{.Name = "plugins/REPOLib.dll", .Data = "r"},
        {.Name = "plugins/lang/pl.json", .Data = "p"}},
       {{"plugins/O-M/REPOLib.dll", "r"}, {"plugins/O-M/lang/pl.json", "p"}}},
      {"BepInEx/plugins/X/",
       {{.Name = "BepInEx/plugins/RepoXR/RepoXR.dll", .Data = "x"}},
       {{"plugins/O-M/RepoXR/RepoXR.dll", "x"}}},
      {"patchers/",
       {{.Name = "patchers/X.Preload.dll", .Data = "p"}},
       {{"patchers/O-M/X.Preload.dll", "p"}}},
      {"BepInEx/patchers/X/",
       {{.Name = "BepInEx/patchers/RepoXR/RepoXR.Preload.dll", .Data = "p"},
        {.Name = "BepInEx/plugins/RepoXR/RepoXR.dll", .Data = "x"}},
       {{"patchers/O-M/RepoXR/RepoXR.Preload.dll", "p"}, {"plugins/O-M/RepoXR/RepoXR.dll", "x"}}},
      {"config/",
       {{.Name = "plugins/M.dll", .Data = "m"}, {.Name = "config/M.cfg", .Data = "c"}},
       {{"plugins/O-M/M.dll", "m"}, {"config/M.cfg", "c"}}},
      {"core/ and monomod/",
       {{.Name = "core/Lib.dll", .Data = "l"}, {.Name = "monomod/M.mm.dll", .Data = "mm"}},
       {{"core/O-M/Lib.dll", "l"}, {"monomod/O-M/M.mm.dll", "mm"}}},
      {"mixed",
       {{.Name = "M.dll", .Data = "m"},
        {.Name = "assets/bundle", .Data = "b"},
        {.Name = "Plugins/Sub/S.dll", .Data = "s"},
        {.Name = "bepinex/Patchers/P.dll", .Data = "p"},
        {.Name = "BepInEx/config/M.cfg", .Data = "c"}},
       {{"plugins/O-M/M.dll", "m"},
        {"plugins/O-M/assets/bundle", "b"},
        {"plugins/O-M/Sub/S.dll", "s"},
        {"patchers/O-M/P.dll", "p"},
        {"config/M.cfg", "c"}}},
      {"only metadata", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Emptied for each case, so that Want can list the whole result without files of the case
    // before.
    ASSERT_TRUE(removeTree(game_).has_value());
    std::vector<TestEntry> entries = metadata;
    entries.insert(entries.end(), c.Entries.begin(), c.Entries.end());
    Status installed = installMod(mod("O-M", archive("shape.zip", entries)));
    ASSERT_TRUE(installed.has_value()) << installed.error().text();
    Files got = filesIn(joinPath({game_, "BepInEx"}));
    // The program's own folder holds the record by now, which is no part of what the archive
    // shipped.
    std::erase_if(got, [](const auto& file) { return file.first.starts_with(".pakwright/"); });
    EXPECT_EQ(got, c.Want);
    // A package that ships nothing still has its (empty) plugin folder.
    if (c.Want.empty()) {
      // The map holds files only, so an empty folder would not show in the comparison above.
      EXPECT_TRUE(dirExists(plugins("O-M")));
    }
  }
}

TEST_F(InstallTest, TwoPartsPuttingDifferentFilesAtOnePathChangeNothing) {
  writeTestFile(plugins("O-M/old.dll"), "old");
  // Both entries would become plugins/O-M/Mod.dll, since the plugins/ in front is dropped. With
  // different contents neither can be preferred, so the package is refused before the old folder
  // is touched.
  const std::string url = archive("clash.zip", {{.Name = "Mod.dll", .Data = "one"},
                                                {.Name = "plugins/Mod.dll", .Data = "two"}});
  Status installed = installMod(mod("O-M", url));
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().text(),
            "rozpakowywanie: pliki archiwum \"Mod.dll\" i \"plugins/Mod.dll\" trafilyby w to "
            "samo miejsce");
  EXPECT_EQ(filesIn(plugins("O-M")), (std::map<std::string, std::string>{{"old.dll", "old"}}));
  EXPECT_TRUE(stateLeftovers(game_).empty());
}

// A shipped settings file is written where nothing is, or over what this
// program wrote last; the player's stays, the shipped one beside it.
TEST_F(InstallTest, SettingsFilesAreThePlayersOnceTheyChangeThem) {
  const std::string cfg = game_ + "/BepInEx/config/M.cfg";
  const std::string beside = cfg + ".pakwright-new";
  // Gives each version an archive name of its own, and settings that tell which version wrote
  // them.
  auto version = [&](const std::string& v, const std::string& data) {
    Mod m = mod("O-M", archive("m" + v + ".zip", {{.Name = "M.dll", .Data = v},
                                                  {.Name = "config/M.cfg", .Data = data}}));
    m.Version = v;
    return m;
  };
  // One Installer serves all the steps, so what an earlier install noted about kept settings is
  // still there when a later one changes the case.
  Installer installer(nativeFileSystem(), game_, fetchLocal());
  // Absent: written.
  ASSERT_TRUE(installer.installMod(version("1", "defaults 1")).has_value());
  EXPECT_EQ(readTestFile(cfg), "defaults 1");
  EXPECT_TRUE(installer.keptSettings().empty());
  // Ours: replaced.
  ASSERT_TRUE(installer.installMod(version("2", "defaults 2")).has_value());
  // The file is still as version 1 wrote it, so nobody's changes are lost by replacing it.
  EXPECT_EQ(readTestFile(cfg), "defaults 2");
  EXPECT_FALSE(entryType(beside).has_value());
  // The player's: kept, the shipped one beside it, and said so.
  writeTestFile(cfg, "player's");
  ASSERT_TRUE(installer.installMod(version("3", "defaults 3")).has_value());
  EXPECT_EQ(readTestFile(cfg), "player's");
  // The shipped defaults are not lost either: they wait in a file whose name has .pakwright-new
  // added.
  EXPECT_EQ(readTestFile(beside), "defaults 3");
  ASSERT_EQ(installer.keptSettings().size(), 1u);
  EXPECT_EQ(installer.keptSettings()[0].Path, joinPath({"BepInEx", "config", "M.cfg"}));
  EXPECT_EQ(installer.keptSettings()[0].NewName, "M.cfg.pakwright-new");
  ASSERT_TRUE(installer.installMod(version("4", "defaults 4")).has_value());
  // Keeping the file once does not make it the program's: version 4 finds the player's text again
  // and renews only the file beside it.
  EXPECT_EQ(readTestFile(cfg), "player's");
  EXPECT_EQ(readTestFile(beside), "defaults 4");
  // The player deletes it to get the defaults back.
  ASSERT_TRUE(removePath(cfg).has_value());
  ASSERT_TRUE(installer.installMod(version("5", "defaults 5")).has_value());
  EXPECT_EQ(readTestFile(cfg), "defaults 5");
  // The list follows the present state. Version 5 wrote the settings file itself, so the note from
  // versions 3 and 4 is gone.
  EXPECT_TRUE(installer.keptSettings().empty());
  // Dropped, the package's folders go and its settings stay.
  ASSERT_TRUE(installer.removeMod("O-M").has_value());
  EXPECT_FALSE(entryType(plugins("O-M")).has_value());
  // Settings lie in the shared config folder, outside the folders that belong to the package, so
  // removing those does not reach them.
  EXPECT_EQ(readTestFile(cfg), "defaults 5");
}

TEST_F(InstallTest, TheLoadersSettingsAreThePlayersButDoorstopsAreNot) {
  // Each file's content carries the version, so that a file kept from version 1 can be told from
  // one written by version 2.
  auto loader = [&](const std::string& v) {
    Mod m = mod(
        "BepInEx-Pack",
        archive("l" + v + ".zip", {{.Name = "Pack/BepInEx/config/BepInEx.cfg", .Data = "cfg " + v},
                                   {.Name = "Pack/doorstop_config.ini", .Data = "ini " + v},
                                   {.Name = "Pack/winhttp.dll", .Data = "w " + v}}));
    m.Version = v;
    return m;
  };
  ASSERT_TRUE(installBepInEx(loader("1")).has_value());
  writeTestFile(game_ + "/BepInEx/config/BepInEx.cfg", "console enabled");
  // Edited just like BepInEx.cfg, but it lies beside the game and not in BepInEx/config, so it is
  // treated as a program file and replaced.
  writeTestFile(game_ + "/doorstop_config.ini", "edited");
  ASSERT_TRUE(installBepInEx(loader("2")).has_value());
  EXPECT_EQ(readTestFile(game_ + "/BepInEx/config/BepInEx.cfg"), "console enabled");
  EXPECT_EQ(readTestFile(game_ + "/BepInEx/config/BepInEx.cfg.pakwright-new"), "cfg 2");
  EXPECT_EQ(readTestFile(game_ + "/doorstop_config.ini"), "ini 2");
  EXPECT_EQ(readTestFile(game_ + "/winhttp.dll"), "w 2");
}

// What the mod and the player added to the package's folders goes over into
// a new version, unless that version ships a file at the path.
TEST_F(InstallTest, ANewVersionCarriesOverWhatThePackageDidNotPlace) {
  Mod v1 = mod("O-M", archive("v1.zip", {{.Name = "plugins/M.dll", .Data = "1"},
                                         {.Name = "plugins/data/shipped.json", .Data = "1"},
                                         {.Name = "patchers/P.dll", .Data = "p1"}}));
  ASSERT_TRUE(installMod(v1).has_value());
  // Files that no archive placed. The record of version 1 does not name them, and that is how they
  // are told from the package's own.
  writeTestFile(plugins("O-M/cache.json"), "saved by the mod");
  writeTestFile(plugins("O-M/config/M.cfg"), "saved by the mod");
  writeTestFile(plugins("O-M/Players.dll"), "the player's");
  // Placed by version 1 and therefore the package's, whatever its content is now. Version 2 does
  // not ship it, so it goes.
  writeTestFile(plugins("O-M/data/shipped.json"), "rewritten by the mod");
  // Not the package's so far, but version 2 ships a file at this path, and the shipped one wins.
  writeTestFile(plugins("O-M/later.json"), "the mod's, then shipped");
  writeTestFile(game_ + "/BepInEx/patchers/O-M/patcher.log", "log");
  Mod v2 = mod("O-M", archive("v2.zip", {{.Name = "plugins/M.dll", .Data = "2"},
                                         {.Name = "plugins/later.json", .Data = "2"}}));
  v2.Version = "2";
  ASSERT_TRUE(installMod(v2).has_value());
  EXPECT_EQ(filesIn(plugins("O-M")),
            (std::map<std::string, std::string>{{"M.dll", "2"},
                                                {"Players.dll", "the player's"},
                                                {"cache.json", "saved by the mod"},
                                                {"config/M.cfg", "saved by the mod"},
                                                {"later.json", "2"}}));
  // The patchers folder the new version no longer ships keeps only what
  // was not the package's.
  EXPECT_EQ(filesIn(game_ + "/BepInEx/patchers/O-M"),
            (std::map<std::string, std::string>{{"patcher.log", "log"}}));
  // Carried files are not the package's: the next version carries them again.
  Mod v3 = mod("O-M", archive("v3.zip", {{.Name = "M.dll", .Data = "3"}}));
  // This archive has M.dll at its top, which leads to the same place as plugins/M.dll did.
  v3.Version = "3";
  ASSERT_TRUE(installMod(v3).has_value());
  EXPECT_EQ(readTestFile(plugins("O-M/cache.json")), "saved by the mod");
  EXPECT_EQ(readTestFile(plugins("O-M/Players.dll")), "the player's");
  // Once version 2 shipped later.json it was the package's. Version 3 has none, so it is dropped
  // and not carried over like cache.json.
  EXPECT_FALSE(entryType(plugins("O-M/later.json")).has_value());
}

// A record of the earlier layout: the mod landed whole in its plugin
// folder. It is installed once more, in the new layout, in one swap that
// takes its old folder's content and keeps what the mod wrote.
TEST_F(InstallTest, APackageOfTheEarlierLayoutIsInstalledAgainInTheNewOne) {
  writeTestFile(plugins("Zehs-REPOLib/plugins/REPOLib.dll"), "old");
  writeTestFile(plugins("Zehs-REPOLib/cache.json"), "saved");
  // The file's path in this earlier record starts at the mod's own folder and not at the game
  // folder, so it means plugins/REPOLib.dll below the mod's folder, the file written above. That
  // lets the install tell it, as the package's own, from cache.json.
  writeTestFile(
      stateDir(game_) + "/installed.json",
      R"({"format":1,"packages":[{"kind":"mod","fullName":"Zehs-REPOLib","version":"1",)"
      R"("downloadUrl":"u","sha256":"","files":[{"path":"plugins/REPOLib.dll","size":3,"mtime":1}]}]})");
  Mod m =
      mod("Zehs-REPOLib", archive("repolib.zip", {{.Name = "plugins/REPOLib.dll", .Data = "new"}}));
  m.Version = "1";
  {
    Installer installer(nativeFileSystem(), game_, fetchLocal());
    // An entry of the earlier layout is never called unchanged, even though its file is there.
    EXPECT_FALSE(installer.isUnchanged(m, PackageKind::Mod));
    ASSERT_TRUE(installer.installMod(m).has_value());
    EXPECT_TRUE(installer.isUnchanged(m, PackageKind::Mod));
  }
  // The old file sat one folder deeper, in a plugins folder of its own. It is gone, and the new
  // one lies directly in the mod's folder beside the carried cache.json.
  EXPECT_EQ(filesIn(plugins("Zehs-REPOLib")),
            (std::map<std::string, std::string>{{"REPOLib.dll", "new"}, {"cache.json", "saved"}}));
}

// One run installing a loader and three mods (one new, two replacing older
// versions) on a file system that fails at the Nth operation, for every N
// until the run goes through untouched; then the next run's recovery on a
// healthy one. Whatever failed, every package stands exactly as it was or
// exactly as the new version, as the run reported it, and no temporary or
// staging folder is left.
class FaultTableTest : public InstallTest {
 protected:
  using Tree = std::vector<std::pair<std::string, std::string>>;

  Tree tree(const std::string& dir) {
    Tree files;
    collect(dir, "", files);
    return files;
  }
  void collect(const std::string& dir, const std::string& relative, Tree& files) {
    for (const std::string& name : namesIn(dir)) {
      const std::string path = joinPath({dir, name});
      const std::string rel = relative.empty() ? name : relative + "/" + name;
      if (entryType(path) == EntryType::Directory) {
        // The record and whatever a failed run leaves here differ from pass to pass;
        // stateLeftovers looks at this folder separately.
        if (rel == "BepInEx/.pakwright") continue;
        // Folders are entries as well, so an empty one left behind is noticed. The closing "/"
        // also makes a mod's own folder match the prefix that ownedBy looks for.
        files.push_back({rel + "/", ""});
        collect(path, rel, files);
      } else {
        files.push_back({rel, readTestFile(path)});
      }
    }
  }

  void layOutOldGame() {
    // Removes all that the pass before left, so each pass meets the same old game.
    ASSERT_TRUE(removeTree(game_).has_value());
    writeTestFile(game_ + "/REPO.exe", "game");
    writeTestFile(game_ + "/winhttp.dll", "loader 1");
    writeTestFile(game_ + "/doorstop_config.ini", "ini 1");
    // A-Mod gets no entry in the record below, while B-Mod does, so the passes cover the replacing
    // of both a folder the record does not know and one it does.
    writeTestFile(plugins("A-Mod/A.dll"), "a1");
    writeTestFile(plugins("A-Mod/old-only.txt"), "old");
    writeTestFile(plugins("B-Mod/sub/B.dll"), "b1");
    writeTestFile(plugins("B-Mod/cache.json"), "the mod's own");
    writeTestFile(game_ + "/BepInEx/patchers/B-Mod/B.Old.dll", "b1 patcher");
    writeTestFile(game_ + "/BepInEx/config/B.cfg", "b1 cfg");
    // B-Mod as the record knows it: its two folders and the files it
    // placed, its settings file as written then (not as now: the player's).
    InstallRecord record;
    RecordedPackage b;
    b.FullName = "B-Mod";
    b.Version = "1";
    b.Folders = {"BepInEx/plugins/B-Mod", "BepInEx/patchers/B-Mod"};
    // The sizes are those of the contents written above: "b1" has 2 bytes and "b1 patcher" has 10.
    // cache.json is not listed, which makes it the mod's own file to carry over.
    b.Files = {{"BepInEx/plugins/B-Mod/sub/B.dll", 2, 0},
               {"BepInEx/patchers/B-Mod/B.Old.dll", 10, 0}};
    b.Configs = {{"BepInEx/config/B.cfg", std::string(64, '0')}};
    record.put(b);
    ASSERT_TRUE(saveInstallRecord(nativeFileSystem(), game_, record).has_value());
  }
};

TEST_F(FaultTableTest, EveryPackageIsWholeAfterAFaultAtAnyStep) {
  struct Package {
    Mod Entry;
    bool Loader = false;
  };
  // The loader has to stay first: the checks below take ok[0] as its result and go through the
  // mods from index 1.
  const std::vector<Package> packages = {
      {mod("BepInEx-Pack",
           archive("loader.zip", {{.Name = "Pack/BepInEx/core/BepInEx.dll", .Data = "core 2"},
                                  {.Name = "Pack/winhttp.dll", .Data = "loader 2"},
                                  {.Name = "Pack/doorstop_config.ini", .Data = "ini 2"}})),
       true},
      {mod("A-Mod", archive("a.zip", {{.Name = "A.dll", .Data = "a2"},
                                      {.Name = "lang/pl.json", .Data = "{}"}}))},
      // Three folders of its own and a settings file: one transaction.
      {mod("B-Mod", archive("b.zip", {{.Name = "plugins/sub/B.dll", .Data = "b2"},
                                      {.Name = "BepInEx/patchers/B.Preload.dll", .Data = "p2"},
                                      {.Name = "core/B.Core.dll", .Data = "c2"},
                                      {.Name = "config/B.cfg", .Data = "b2 cfg"},
                                      {.Name = "config/B.Extra.cfg", .Data = "b2 extra"}}))},
      {mod("C-Mod", archive("c.zip", {{.Name = "C.dll", .Data = "c1"}}))},
  };

  // The game folder before and after a run without faults.
  layOutOldGame();
  // Both trees are read from the disk, this one before and `after` from a run without faults, so
  // no expected list has to be kept in step with the packages.
  const Tree before = tree(game_);
  {
    Installer installer(nativeFileSystem(), game_, fetchLocal());
    for (const Package& p : packages) {
      Status done = p.Loader ? installer.installBepInEx(p.Entry) : installer.installMod(p.Entry);
      ASSERT_TRUE(done.has_value()) << done.error().text();
    }
  }
  const Tree after = tree(game_);
  // What belongs to a mod: its own folders and its settings files; the
  // rest is the loader's (the folders that hold the packages' aside).
  auto ownedBy = [](const std::string& path, const std::string& fullName) {
    // The closing "/" in the prefix keeps a mod whose name merely begins the same from matching.
    for (const char* part : {"plugins", "patchers", "core", "monomod"}) {
      if (path.starts_with("BepInEx/" + std::string(part) + "/" + fullName + "/")) return true;
    }
    // The prefix takes in B.cfg, B.Extra.cfg and the B.cfg.pakwright-new that appears when the
    // player's B.cfg is kept.
    return fullName == "B-Mod" && path.starts_with("BepInEx/config/B.");
  };
  // Keeps the order of the tree, so two parts can be compared directly.
  auto part = [&](const Tree& t, const std::string& fullName) {
    Tree out;
    for (const auto& entry : t) {
      if (ownedBy(entry.first, fullName)) out.push_back(entry);
    }
    return out;
  };
  auto outsidePlugins = [&](const Tree& t) {
    Tree out;
    for (const auto& entry : t) {
      // Matches the folders right below BepInEx, such as "BepInEx/plugins/" with its two slashes,
      // but neither "BepInEx/plugins/A-Mod/" with three nor the file "BepInEx/core/BepInEx.dll".
      // These are left out because several packages may need the same one: core is made by the
      // loader and by B-Mod, so its presence says nothing about which of them succeeded.
      const bool holder = entry.first.starts_with("BepInEx/") &&
                          std::count(entry.first.begin(), entry.first.end(), '/') == 2 &&
                          entry.first.ends_with("/");
      bool mod = false;
      for (const char* name : {"A-Mod", "B-Mod", "C-Mod"}) mod = mod || ownedBy(entry.first, name);
      if (!holder && !mod) out.push_back(entry);
    }
    return out;
  };

  // After a single fault the installer can still put things back itself. When each later operation
  // fails too, as if the run had been killed, it cannot, and all is left to the recovery of the
  // next run.
  for (FaultyFileSystem::Mode mode :
       {FaultyFileSystem::Mode::Once, FaultyFileSystem::Mode::FromThenOn}) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE("fault at operation " + std::to_string(n) +
                   (mode == FaultyFileSystem::Mode::Once ? " only" : " and on"));
      // Starts from the old game again, as the packages installed in the pass before would change
      // the number of steps.
      layOutOldGame();
      FaultyFileSystem faulty(n, mode);
      std::vector<bool> ok;
      {
        // The fetch uses the faulty file system too, so creating and writing the downloads are
        // among the steps that can fail.
        Installer installer(faulty, game_, fetchLocal(faulty));
        for (const Package& p : packages) {
          Status done =
              p.Loader ? installer.installBepInEx(p.Entry) : installer.installMod(p.Entry);
          // A failed package does not stop the run; the ones after it are still tried, and each
          // result is judged on its own.
          ok.push_back(done.has_value());
        }
      }
      // The next run, on a healthy disk.
      ASSERT_TRUE(recoverEarlierRuns(nativeFileSystem(), game_).has_value());

      const Tree now = tree(game_);
      // What the run reported decides which tree is expected. A package reported as failed but in
      // place, or the other way round, fails the test as a half-installed one does.
      EXPECT_EQ(outsidePlugins(now), outsidePlugins(ok[0] ? after : before));
      for (std::size_t i = 1; i < packages.size(); ++i) {
        const std::string& name = packages[i].Entry.FullName;
        EXPECT_EQ(part(now, name), part(ok[i] ? after : before, name)) << name;
      }
      EXPECT_TRUE(namesIn(temp_).empty());
      EXPECT_TRUE(stateLeftovers(game_).empty());
      // The run needed fewer than n operations, so each of its steps has failed once in this mode.
      // All packages must have gone in then.
      if (!faulty.fired()) {
        EXPECT_EQ(ok, std::vector<bool>(packages.size(), true));
        // Folders, files, writes, the journal and the renames of four
        // packages: far more steps than this.
        EXPECT_GT(n, 60);
        break;
      }
      // Later values of n would mostly repeat the same failure, so the first one is enough to look
      // into.
      if (::testing::Test::HasFailure()) break;
    }
  }
}

TEST(PackageRoot, FirstTopFolderHoldingBepInExInByteOrder) {
  struct Case {
    std::vector<std::string> files;  // relative to the extract folder
    std::string want;                // relative; "" for the extract folder itself
  };
  // Byte order puts capitals first, so "Z" wins over "a". A BepInEx folder at the top is the root
  // only if it holds another BepInEx; otherwise the extract folder itself is taken, as it is when
  // nothing fits.
  const Case cases[] = {
      {{"A/BepInEx/x", "B/BepInEx/y"}, "A"},
      {{"a/BepInEx/x", "Z/BepInEx/y"}, "Z"},
      {{"BepInEx/core/x", "README.md"}, ""},
      {{"BepInEx/BepInEx/x"}, "BepInEx"},
      {{"A/other/x", "B/BepInEx/y"}, "B"},
      {{"A/BepInEx", "B/deeper/BepInEx/y"}, ""},  // a file named BepInEx; only one level looked at
      {{"winhttp.dll"}, ""},
  };
  for (const Case& c : cases) {
    // A new folder for each case, since top folders left from another case could be chosen
    // instead.
    TempDir tmp;
    for (const std::string& file : c.files) writeTestFile(tmp / ("extract/" + file), "x");
    const std::string extract = tmp / "extract";
    EXPECT_EQ(findPackageRoot(nativeFileSystem(), extract),
              c.want.empty() ? extract : joinPath({extract, c.want}))
        << c.files[0];
  }
  TempDir tmp;
  // A folder that does not exist is returned as it was given, without an error.
  EXPECT_EQ(findPackageRoot(nativeFileSystem(), tmp / "missing"), tmp / "missing");
}

}  // namespace
}  // namespace pw
