// The installers with real archives, a real unpacking and a real file
// system; the fetching step copies an archive file that the test wrote.
#include "install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "copy.h"
#include "fs.h"
#include "path.h"
#include "test_temp_dir.h"
#include "zip_test_builder.h"

#ifdef _WIN32
#include "win32.h"
#endif

namespace pw {
namespace {

using testing::readTestFile;
using testing::TempDir;
using testing::writeTestFile;
using ziptest::buildZip;
using ziptest::TestEntry;

// Points the system's temporary folder somewhere else for one test.
class TempDirOverride {
 public:
  // Windows looks at TMP before TEMP when it picks the temporary folder, so both are pointed at
  // dir; elsewhere TMPDIR is the variable that counts. The environment belongs to the whole
  // process, so code under test that asks the system for a temporary folder gets this one.
  explicit TempDirOverride(const std::string& dir) {
#ifdef _WIN32
    set(L"TMP", win::widen(dir));
    set(L"TEMP", win::widen(dir));
#else
    set("TMPDIR", dir);
#endif
  }
  // Each name is saved once per object, so the order of restoring makes no difference. Setting one
  // name twice would need the reverse order, or the value in between would be left behind.
  ~TempDirOverride() {
    for (const auto& [name, value] : saved_) restore(name, value);
  }

 private:
#ifdef _WIN32
  void set(const wchar_t* name, const std::wstring& value) {
    // Windows limits a variable's value to 32767 characters, so with the terminator any value fits
    // and no second call for the length is needed.
    wchar_t old[32768];
    DWORD n = GetEnvironmentVariableW(name, old, 32768);
    // The call returns 0 for a variable that does not exist; nullopt records that, and restore
    // then deletes the variable again.
    saved_.push_back(
        {name, n > 0 ? std::optional<std::wstring>(std::wstring(old, n)) : std::nullopt});
    SetEnvironmentVariableW(name, value.c_str());
  }
  static void restore(const std::wstring& name, const std::optional<std::wstring>& value) {
    // A null value makes SetEnvironmentVariableW delete the variable.
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
#else
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    // getenv returns a pointer into the environment, which the setenv below may invalidate, so the
    // old value is copied into a string first.
    saved_.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
    setenv(name, value.c_str(), 1);
  }
  static void restore(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      // A variable that was unset must become unset again; an empty string would leave it present
      // with an empty value.
      unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
#endif
};

// Sorted, because the order of a directory listing depends on the file system. A folder that
// cannot be listed gives a marker entry instead of an empty list, so a check for an empty result
// also proves that the folder exists.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (!listDir(dir, names)) return {"<unlistable>"};
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test its own game folder and its own system temporary folder, both inside tmp_, so
// that leftovers of an install show up as names in tmp_ / "temp".
class InstallTest : public ::testing::Test {
 protected:
  // Only the bare game folder is made. BepInEx and plugins are left out, so a test that writes
  // nothing there also covers an install that has to create them.
  void SetUp() override {
    ASSERT_TRUE(makeDirs(tmp_ / "temp").has_value());
    ASSERT_TRUE(makeDirs(game_).has_value());
  }

  // A fetching step that copies the archive file named by the URL and
  // records what it was asked for.
  FetchArchive fetchLocal() {
    // The lambda holds this, so it must not outlive the test. The request is recorded before the
    // outcome is decided, which makes failed fetches visible in fetchedUrls_ too.
    return [this](const std::string& url, const std::string& destPath) -> Status {
      fetchedUrls_.push_back(url);
      fetchedTo_.push_back(destPath);
      // The installer's temporary folder is gone once the install returns, so its name can only be
      // caught while the fetch runs.
      tempSeenDuringFetch_ = namesIn(tmp_ / "temp");
      if (url.starts_with("missing:")) return fail("HTTP 404");
      return copyFile(url, destPath);
    };
  }

  // The returned path serves as the download URL, since fetchLocal copies from whatever path the
  // URL names.
  std::string archive(const std::string& name, const std::vector<TestEntry>& entries) {
    const std::string path = tmp_ / ("archives/" + name);
    writeTestFile(path, buildZip(entries));
    return path;
  }

  Mod mod(const std::string& fullName, const std::string& url) {
    Mod m;
    m.FullName = fullName;
    // Differs from FullName so that a plugin folder named after the wrong field would fail the
    // path checks.
    m.Name = "ignored";
    m.DownloadURL = url;
    return m;
  }

  std::string plugins(std::string_view relative = "") const {
    return joinPath({game_, "BepInEx", "plugins", relative});
  }

  // Must stay the first member: the initialisers below use it, and because members are destroyed
  // in reverse order the environment is restored before this folder goes.
  TempDir tmp_;
  TempDirOverride tempOverride_{tmp_ / "temp"};
  // The space and the Polish letters take every install through path handling that plain ASCII
  // names would not test.
  const std::string game_ = tmp_ / "gra zażółć";
  std::vector<std::string> fetchedUrls_;
  std::vector<std::string> fetchedTo_;
  std::vector<std::string> tempSeenDuringFetch_;
};

// Many of these are near misses of the refused names: CONSOLE merely begins with CON, COM10 has
// two digits and LPT0 has a zero. Dots are fine at the front or inside a name, just not at its
// end.
TEST(PackageName, AcceptsPlainElements) {
  for (const char* name : {"Owner-Mod", "a", "a.b", "Zażółć-Gęślą", ".hidden", "x y", "CONSOLE",
                           "NULL", "COM10", "LPT0", "COM", "con_x", "..a", "a..b", "Ünïcödé"}) {
    EXPECT_TRUE(checkPackageName(name).has_value()) << name;
  }
}

// Windows drops trailing dots and spaces, so "x." would land in the folder "x". Device names are
// reserved in any case and with an extension, and the bytes C2 B9 are a superscript one, which
// Windows counts as a port digit.
TEST(PackageName, RefusesNamesWindowsWouldAlterOrMisread) {
  for (const char* name :
       {"",          ".",        "..",   "...",  "a/b",      "a\\b",       "/",
        "\\",        "C:",       "a:b",  "x.",   "x ",       " ",          "a<b",
        "a>b",       "a\"b",     "a|b",  "a?b",  "a*b",      "a\tb",       "a\nb",
        "a\x1b[31m", "a\x7f",    "CON",  "con",  "Nul",      "prn.txt",    "AUX.tar.gz",
        "com1",      "COM9.dll", "lpt1", "LPT9", "nul .txt", "COM\xC2\xB9"}) {
    EXPECT_FALSE(checkPackageName(name).has_value()) << name;
  }
  // The explicit length 3 keeps the zero byte inside the string; a plain literal would end at "a"
  // and pass as a valid name.
  EXPECT_EQ(checkPackageName(std::string("a\0b", 3)).error().text(),
            "nieprawidlowa nazwa paczki: \"a\\x00b\"");
  EXPECT_EQ(checkPackageName("..").error().text(), "nieprawidlowa nazwa paczki: \"..\"");
  EXPECT_EQ(checkPackageName("a\"\\\x1b").error().text(),
            "nieprawidlowa nazwa paczki: \"a\\\"\\\\\\x1b\"");
}

TEST_F(InstallTest, RejectedNameTouchesNothing) {
  writeTestFile(plugins("other/keep.dll"), "keep");
  for (const char* name : {"", "..", "x.", "...", "a/b", "CON"}) {
    Status installed = installModWith(game_, mod(name, "any"), fetchLocal());
    ASSERT_FALSE(installed.has_value()) << name;
    EXPECT_TRUE(installed.error().text().starts_with("nieprawidlowa nazwa paczki: "));
  }
  // The name is checked before the download begins, so no fetch was ever asked for.
  EXPECT_TRUE(fetchedUrls_.empty());
  EXPECT_TRUE(namesIn(tmp_ / "temp").empty());
  EXPECT_EQ(readTestFile(plugins("other/keep.dll")), "keep");
  EXPECT_EQ(namesIn(plugins()), std::vector<std::string>{"other"});
}

TEST_F(InstallTest, ModReplacesItsPluginFolderWithoutMetadata) {
  writeTestFile(plugins("Owner-Mod/old.dll"), "from before");
  writeTestFile(plugins("Other-Mod/keep.dll"), "keep");
  const std::string url = archive("mod.zip", {{.Name = "manifest.json", .Data = "{}"},
                                              {.Name = "icon.png", .Data = "png"},
                                              {.Name = "README.md", .Data = "r"},
                                              {.Name = "CHANGELOG.md", .Data = "c"},
                                              {.Name = "plugins/x.dll", .Data = "dll", .Method = 8},
                                              {.Name = "plugins/sub/README.md", .Data = "r"}});
  Status installed = installModWith(game_, mod("Owner-Mod", url), fetchLocal());
  ASSERT_TRUE(installed.has_value()) << installed.error().text();

  // old.dll is missing from the list, which shows that the folder was replaced and not merged
  // into.
  EXPECT_EQ(namesIn(plugins("Owner-Mod")), std::vector<std::string>{"plugins"});
  EXPECT_EQ(namesIn(plugins("Owner-Mod/plugins")), (std::vector<std::string>{"sub", "x.dll"}));
  // Metadata names are left out at every depth, yet the folder that held nothing else is still
  // created.
  EXPECT_TRUE(namesIn(plugins("Owner-Mod/plugins/sub")).empty());
  EXPECT_EQ(readTestFile(plugins("Owner-Mod/plugins/x.dll")), "dll");
  EXPECT_EQ(readTestFile(plugins("Other-Mod/keep.dll")), "keep");

  // The archive went to "mod.zip" in a fresh "pakwright-<number>" folder,
  // which is gone afterwards.
  ASSERT_EQ(fetchedUrls_, std::vector<std::string>{url});
  ASSERT_EQ(tempSeenDuringFetch_.size(), 1u);
  const std::string tempName = tempSeenDuringFetch_[0];
  EXPECT_TRUE(tempName.starts_with("pakwright-")) << tempName;
  // 10 is the length of "pakwright-", so only the part after the prefix has to be digits.
  EXPECT_TRUE(std::all_of(tempName.begin() + 10, tempName.end(), [](char c) {
    return c >= '0' && c <= '9';
  })) << tempName;
  EXPECT_EQ(fetchedTo_[0], joinPath({tmp_ / "temp", tempName, "mod.zip"}));
  EXPECT_TRUE(namesIn(tmp_ / "temp").empty());
}

// Unlike the loader, a mod gets no search for a package root: even a top folder that contains
// BepInEx is copied as it stands.
TEST_F(InstallTest, ModKeepsATopFolderOfItsArchive) {
  const std::string url = archive(
      "top.zip", {{.Name = "Top/a.dll", .Data = "a"}, {.Name = "Top/BepInEx/b.dll", .Data = "b"}});
  ASSERT_TRUE(installModWith(game_, mod("M", url), fetchLocal()).has_value());
  EXPECT_EQ(readTestFile(plugins("M/Top/a.dll")), "a");
  EXPECT_EQ(readTestFile(plugins("M/Top/BepInEx/b.dll")), "b");
}

TEST_F(InstallTest, FailedDownloadOrUnpackingLeavesThePluginFolderAsItWas) {
  writeTestFile(plugins("M/old.dll"), "old");

  Status fetched = installModWith(game_, mod("M", "missing:x"), fetchLocal());
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().text(), "pobieranie: HTTP 404");
  ASSERT_NE(fetched.error().cause(), nullptr);
  EXPECT_EQ(fetched.error().cause()->text(), "HTTP 404");

  writeTestFile(tmp_ / "archives/broken.zip", "this is no archive");
  Status unpacked = installModWith(game_, mod("M", tmp_ / "archives/broken.zip"), fetchLocal());
  ASSERT_FALSE(unpacked.has_value());
  EXPECT_TRUE(unpacked.error().text().starts_with("rozpakowywanie: ")) << unpacked.error().text();
  ASSERT_NE(unpacked.error().cause(), nullptr);
  // The outer text is the step's prefix followed by the cause's text, whatever the unpacker
  // reported.
  EXPECT_EQ("rozpakowywanie: " + unpacked.error().cause()->text(), unpacked.error().text());

  Status loader = installBepInExWith(game_, mod("BepInEx", "missing:y"), fetchLocal());
  ASSERT_FALSE(loader.has_value());
  EXPECT_EQ(loader.error().text(), "pobieranie: HTTP 404");

  EXPECT_EQ(namesIn(plugins("M")), std::vector<std::string>{"old.dll"});
  EXPECT_EQ(namesIn(game_), std::vector<std::string>{"BepInEx"});
  EXPECT_TRUE(namesIn(tmp_ / "temp").empty());
}

// An archive without entries gets past the unpacking step, and the error appears only when the
// copy looks for the extract folder. By then the old plugin files are gone, which this test pins
// down as the expected result.
TEST_F(InstallTest, EmptyArchiveFailsAtTheCopyAfterEmptyingThePluginFolder) {
  writeTestFile(plugins("M/old.dll"), "old");
  Status installed = installModWith(game_, mod("M", archive("empty.zip", {})), fetchLocal());
  ASSERT_FALSE(installed.has_value());
  EXPECT_NE(installed.error().text().find("extract"), std::string::npos)
      << installed.error().text();
  EXPECT_EQ(installed.error().cause(), nullptr) << "the copy's error comes without a prefix";
  EXPECT_TRUE(dirExists(plugins("M")));
  EXPECT_TRUE(namesIn(plugins("M")).empty());
  EXPECT_TRUE(namesIn(tmp_ / "temp").empty());
}

TEST_F(InstallTest, LoaderMergesItsPackageRootIntoTheGameFolder) {
  writeTestFile(game_ + "/REPO.exe", "game");
  writeTestFile(game_ + "/winhttp.dll", "old loader");
  const std::string url =
      archive("bepinex.zip", {{.Name = "icon.png", .Data = "png"},
                              {.Name = "manifest.json", .Data = "{}"},
                              {.Name = "README.md", .Data = "r"},
                              {.Name = "BepInExPack/BepInEx/core/BepInEx.dll", .Data = "core"},
                              {.Name = "BepInExPack/winhttp.dll", .Data = "new loader"},
                              {.Name = "BepInExPack/doorstop_config.ini", .Data = "ini"},
                              {.Name = "BepInExPack/changelog.txt", .Data = "kept"}});
  Status installed = installBepInExWith(game_, mod("BepInEx-BepInExPack", url), fetchLocal());
  ASSERT_TRUE(installed.has_value()) << installed.error().text();
  // Files beside BepInExPack stay out, while changelog.txt inside it is copied. Capitals come
  // first because the names are sorted by byte.
  EXPECT_EQ(namesIn(game_), (std::vector<std::string>{"BepInEx", "REPO.exe", "changelog.txt",
                                                      "doorstop_config.ini", "winhttp.dll"}));
  EXPECT_EQ(readTestFile(game_ + "/BepInEx/core/BepInEx.dll"), "core");
  EXPECT_EQ(readTestFile(game_ + "/winhttp.dll"), "new loader");
  EXPECT_EQ(readTestFile(game_ + "/REPO.exe"), "game");

  ASSERT_EQ(tempSeenDuringFetch_.size(), 1u);
  EXPECT_TRUE(tempSeenDuringFetch_[0].starts_with("pakwright-bepinex-"));
  EXPECT_EQ(fetchedTo_[0], joinPath({tmp_ / "temp", tempSeenDuringFetch_[0], "bepinex.zip"}));
  EXPECT_TRUE(namesIn(tmp_ / "temp").empty());
}

TEST(PackageRoot, FirstTopFolderHoldingBepInExInByteOrder) {
  struct Case {
    std::vector<std::string> files;  // relative to the extract folder
    std::string want;                // relative; "" for the extract folder itself
  };
  // In the second case "Z" (0x5A) sorts before "a" (0x61), so Z wins, where an order that ignores
  // case would pick a. In the third the top BepInEx folder holds only core, so the extract folder
  // itself is the root.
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
    // A fresh folder for each case, so that files of an earlier one cannot be found as a root.
    TempDir tmp;
    for (const std::string& file : c.files) writeTestFile(tmp / ("extract/" + file), "x");
    const std::string extract = tmp / "extract";
    EXPECT_EQ(findPackageRoot(extract), c.want.empty() ? extract : joinPath({extract, c.want}))
        << c.files[0];
  }
  TempDir tmp;
  // A folder that does not exist comes back unchanged instead of as an error.
  EXPECT_EQ(findPackageRoot(tmp / "missing"), tmp / "missing");
}

}  // namespace
}  // namespace pw
