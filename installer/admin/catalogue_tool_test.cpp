/*
 * Tests the tool from its argument list to its exit code. The parser is tested by itself, with
 * accepted lines and a table of refused ones. Builds run through runCatalogueTool on real archives
 * in a temporary folder, with both output streams captured so that a test can tell which text went
 * where.
 */
#include "admin/catalogue_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "testing/test_temp_dir.h"
#include "testing/zip_test_builder.h"

namespace pw {
namespace {

using testing::readTestFile;
using testing::TempDir;
using testing::writeTestFile;
using ziptest::buildZip;

// The folder stands between options and the installer pair is split up, which shows that order
// does not matter. "--strict" comes right before "-o" to show that it takes no value.
TEST(ParseToolArgs, ReadsBothCommandsAndRefusesTheRest) {
  Result<ToolCommand> build = parseToolArgs(
      {"p", "build", "--strict", "-o", "out.json", "dir", "--owner", "Kowal", "--installer-url",
       "https://h/p.exe", "--base-url", "https://h/f", "--installer", "pakwright.exe"});
  // Stops here on failure, because the lines below read the parsed command.
  ASSERT_TRUE(build.has_value()) << build.error().text();
  EXPECT_EQ(build->Command, ToolCommand::Kind::Build);
  EXPECT_EQ(build->Folder, "dir");
  EXPECT_EQ(build->BaseUrl, "https://h/f");
  EXPECT_EQ(build->OutputPath, "out.json");
  EXPECT_EQ(build->Owner, "Kowal");
  EXPECT_TRUE(build->Strict);
  EXPECT_EQ(build->InstallerPath, "pakwright.exe");
  EXPECT_EQ(build->InstallerUrl, "https://h/p.exe");

  Result<ToolCommand> check = parseToolArgs({"p", "check", "mods.pl:8443"});
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->Command, ToolCommand::Kind::Check);
  EXPECT_EQ(check->Host, "mods.pl:8443");
  EXPECT_EQ(parseToolArgs({"p", "check"}).value().Host, "");
  EXPECT_EQ(parseToolArgs({"p", "--help"}).value().Command, ToolCommand::Kind::Help);

  // Each row is wrong in one way where it can be, so the expected reason is the first the parser
  // meets. The row with "other" has its --base-url, for instance, and is refused for the second
  // folder alone.
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{"p"}, "podaj polecenie: build albo check"},
      {{"p", "publish"}, "nieznane polecenie: publish"},
      {{"p", "build", "--base-url", "https://h/"}, "podaj folder z archiwami paczek"},
      {{"p", "build", "dir"}, "podaj adres folderu z archiwami (--base-url)"},
      {{"p", "build", "dir", "--base-url"}, "brak wartosci po --base-url"},
      {{"p", "build", "dir", "other", "--base-url", "u"}, "nieznany argument: other"},
      {{"p", "build", "dir", "--force", "--base-url", "u"}, "nieznany argument: --force"},
      {{"p", "build", "dir", "--base-url", "u", "--installer", "p.exe"},
       "podaj razem --installer <plik .exe> i --installer-url <adres>"},
      {{"p", "build", "dir", "--base-url", "u", "--installer-url", "https://h/p.exe"},
       "podaj razem --installer <plik .exe> i --installer-url <adres>"},
      {{"p", "check", "a", "b"}, "nieznany argument: b"},
      {{"p", "check", "--verbose"}, "nieznany argument: --verbose"},
  };
  for (const auto& [args, reason] : bad) {
    // Names the row in a failure message, as the rows share the same assertions.
    SCOPED_TRACE(reason);
    Result<ToolCommand> parsed = parseToolArgs(args);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().text(), reason);
  }
}

// Collects both streams by appending, so text written in several pieces can be compared as one
// string. The lambdas point back at this object: it must stay in place and outlive the ToolOutput
// made from it.
struct Captured {
  std::string Out;
  std::string Err;
  ToolOutput output() {
    return {[this](std::string_view s) { Out += s; }, [this](std::string_view s) { Err += s; }};
  }
};

// Three builds of the same two archives: strict, with warnings, and to standard output. Both
// archives hold a BepInEx folder inside a top folder, which is a problem for the mod but not for
// the loader package.
TEST(RunCatalogueTool, BuildWritesTheFileWholeAndStrictRefusesProblems) {
  TempDir dir;
  writeTestFile(dir / "in/BepInEx-BepInExPack-5.4.zip",
                buildZip({{.Name = "Pack/BepInEx/a.dll", .Data = "a"}}));
  writeTestFile(dir / "in/Owner-Mod-1.0.zip",
                buildZip({{.Name = "Mod/BepInEx/a.dll", .Data = "a"}}));
  const std::string out = dir / "catalogue.json";

  Captured strict;
  EXPECT_EQ(runCatalogueTool(
                {"p", "build", dir / "in", "--base-url", "https://h/", "-o", out, "--strict"},
                strict.output()),
            kToolProblems);
  // Nothing has created the file so far, so its absence proves that the strict run did not write.
  EXPECT_FALSE(entryType(out).has_value());
  EXPECT_NE(strict.Err.find("  [BLAD] Owner-Mod-1.0.zip: archiwum moda zawiera folder BepInEx"),
            std::string::npos)
      << strict.Err;
  EXPECT_EQ(strict.Out, "");

  // Puts an old file in the way, so the next run has to replace it and not merely create one.
  writeTestFile(out, "old");
  Captured warned;
  EXPECT_EQ(runCatalogueTool({"p", "build", dir / "in", "--base-url", "https://h/", "-o", out},
                             warned.output()),
            kToolOk);
  EXPECT_NE(warned.Err.find("  [UWAGA] Owner-Mod-1.0.zip: "), std::string::npos) << warned.Err;
  EXPECT_NE(warned.Err.find("Zapisano liste modow: " + out), std::string::npos) << warned.Err;
  // Without --strict the mod stays in the catalogue despite its warning.
  EXPECT_NE(readTestFile(out).find("\"fullName\": \"Owner-Mod\""), std::string::npos);
  // The intermediate file must not be left beside the result.
  EXPECT_FALSE(entryType(out + ".new").has_value());

  Captured toStdout;
  EXPECT_EQ(
      runCatalogueTool({"p", "build", dir / "in", "--base-url", "https://h/"}, toStdout.output()),
      kToolOk);
  // Exact equality shows two things: no message slipped into Out, and the same folder gives the
  // same document again.
  EXPECT_EQ(toStdout.Out, readTestFile(out));
}

TEST(RunCatalogueTool, BadArgumentsShowTheUsage) {
  Captured captured;
  // A misspelt verb fails in the parser, before any command runs.
  EXPECT_EQ(runCatalogueTool({"p", "bulid"}, captured.output()), kToolUsage);
  EXPECT_TRUE(captured.Err.starts_with("[BLAD] nieznane polecenie: bulid\n\nUzycie:\n"))
      << captured.Err;
  // The usage shown after an error must stay out of standard output, where a catalogue would be
  // expected.
  EXPECT_EQ(captured.Out, "");
}

}  // namespace
}  // namespace pw
