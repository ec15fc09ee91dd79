#include "app/support_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_faulty_fs.h"
#include "testing/test_log_lines.h"
#include "testing/test_mod.h"
#include "testing/test_temp_dir.h"

namespace pw {
namespace {

TEST(SupportLogPath, ChosenByEachPlatformsRules) {
  constexpr ExeFlavor W = ExeFlavor::Windows;
  constexpr ExeFlavor P = ExeFlavor::Posix;
  struct Case {
    ExeFlavor flavor;
    LogDirSources sources;  // LOCALAPPDATA, known folder, XDG_STATE_HOME, HOME
    std::string want;
  } cases[] = {
      {W,
       {"C:\\Users\\\xc5\x81ukasz\\AppData\\Local", "", "", ""},
       "C:\\Users\\\xc5\x81ukasz\\AppData\\Local\\Pakwright\\pakwright.log"},
      // The environment wins over the known folder; a trailing separator
      // and forward slashes are cleaned.
      {W, {"D:/Dane/", "C:\\Known", "", ""}, "D:\\Dane\\Pakwright\\pakwright.log"},
      {W,
       {"\\\\serwer\\profile\\jan", "", "", ""},
       "\\\\serwer\\profile\\jan\\Pakwright\\pakwright.log"},
      // Unset or not absolute: the known folder; neither: no log.
      {W, {"", "C:\\Known", "", ""}, "C:\\Known\\Pakwright\\pakwright.log"},
      {W, {"AppData\\Local", "C:\\Known", "", ""}, "C:\\Known\\Pakwright\\pakwright.log"},
      {W, {"\\bez\\dysku", "", "", ""}, ""},
      {W, {"", "", "/state", "/home/jan"}, ""},
      {P, {"", "", "/var/stan", "/home/jan"}, "/var/stan/pakwright/pakwright.log"},
      {P, {"", "", "", "/home/jan"}, "/home/jan/.local/state/pakwright/pakwright.log"},
      // A relative XDG_STATE_HOME is ignored.
      {P, {"", "", "stan", "/home/jan/"}, "/home/jan/.local/state/pakwright/pakwright.log"},
      {P, {"", "", "stan", "dom"}, ""},
      {P, {"C:\\Local", "C:\\Known", "", ""}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(supportLogPath(c.flavor, c.sources), c.want)
        << c.sources.LocalAppData << " " << c.sources.XdgStateHome << " " << c.sources.Home;
  }
}

TEST(SupportLogText, PackageLinesNeverShowUserInformation) {
  const Mod mod = testing::testMod({.FullName = "Zorro-MoreUpgrades",
                                    .Version = "1.4.0",
                                    .DownloadURL = "https://jan:tajne@cdn.example.com/z.zip"});
  const ArchiveDigest digest{1234, std::string(64, 'a')};
  const std::string kStart = "Paczka Zorro-MoreUpgrades v1.4.0: https://cdn.example.com/z.zip";
  PackageLogEntry installed(mod);
  installed.Digest = digest;
  installed.Took = std::chrono::milliseconds{2050};
  EXPECT_EQ(packageLogLine(installed),
            kStart + ", 1234 B, SHA-256 " + digest.Sha256 + ", 2.050 s: OK");
  PackageLogEntry unchanged(mod);
  unchanged.Unchanged = true;
  EXPECT_EQ(packageLogLine(unchanged), kStart + ": bez zmian");
  PackageLogEntry failed(mod);
  failed.Took = std::chrono::milliseconds{7};
  failed.Error = "pobieranie: Get \"https://jan:***@cdn.example.com/z.zip\": HTTP 404";
  EXPECT_EQ(
      packageLogLine(failed),
      kStart + ", 0.007 s: BLAD: pobieranie: Get \"https://cdn.example.com/z.zip\": HTTP 404");

  EXPECT_EQ(withoutUserInfoOf("a jan:tajne@h b jan@h c", "https://jan:tajne@h/"), "a h b h c");
  EXPECT_EQ(withoutUserInfoOf("x@y", "https://h/"), "x@y");
  EXPECT_EQ(withoutUserInfoOf("x@y :pw@h", "https://:pw@h/"), "x@y h");
}

using testing::readLogLines;

TEST(SupportLogFile, EachRunKeepsThePreviousOneAsDotOne) {
  testing::TempDir dir;
  const std::string path = dir / "stan/pakwright/pakwright.log";
  for (const char* run : {"pierwszy", "drugi", "trzeci"}) {
    SupportLog log;
    ASSERT_TRUE(log.open(nativeFileSystem(), path));
    log.write(run);
    EXPECT_EQ(log.writtenPath(), path);
  }
  EXPECT_EQ(readLogLines(path), std::vector<std::string>{"trzeci"});
  EXPECT_EQ(readLogLines(previousLogPath(path)), std::vector<std::string>{"drugi"});

  // Escape sequences, line ends and malformed UTF-8 stay out of the file.
  SupportLog log;
  ASSERT_TRUE(log.open(nativeFileSystem(), path));
  log.write("\033[91mBLAD\033[0m: \xc5\x81\xc3\xb3\x64\xc5\xba\n\xff nowa");
  log.close();
  log.write("po zamknieciu");
  EXPECT_EQ(log.writtenPath(), path);
  EXPECT_EQ(
      readLogLines(path),
      std::vector<std::string>{" [91mBLAD [0m: \xc5\x81\xc3\xb3\x64\xc5\xba \xef\xbf\xbd nowa"});
}

TEST(SupportLogFile, ALogThatCannotBeWrittenGivesNoPath) {
  // Operations in a fresh folder: mkdir stan, mkdir pakwright, create, then
  // one write per line.
  for (long failAt : {1L, 2L, 3L}) {
    testing::TempDir dir;
    testing::FaultyFileSystem fs(failAt);
    SupportLog log;
    EXPECT_FALSE(log.open(fs, dir / "stan/pakwright/pakwright.log")) << failAt;
    log.write("nic");
    EXPECT_EQ(log.writtenPath(), std::nullopt) << failAt;
  }
  EXPECT_FALSE(SupportLog().open(nativeFileSystem(), ""));

  // The disk fills up after the first line: the file keeps that line, and
  // nothing more is tried.
  testing::TempDir dir;
  const std::string path = dir / "stan/pakwright/pakwright.log";
  testing::FaultyFileSystem full(5);
  SupportLog log;
  ASSERT_TRUE(log.open(full, path));
  log.write("pierwsza");
  EXPECT_EQ(log.writtenPath(), path);
  log.write("druga");
  log.write("trzecia");
  EXPECT_EQ(full.count(), 5);
  EXPECT_EQ(log.writtenPath(), std::nullopt);
  EXPECT_EQ(readLogLines(path), std::vector<std::string>{"pierwsza"});
}

}  // namespace
}  // namespace pw
