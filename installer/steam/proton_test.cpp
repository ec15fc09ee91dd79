/*
 * Checks the path rule and the registry edit with tables of literal cases, so no disk, Steam or
 * Wine is needed. Each case compares the complete result, which also catches changes to text that
 * should have stayed as it was. In the registry samples four backslashes in the source stand for
 * two in the text, the doubled form Wine writes.
 */
#include "steam/proton.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

// The accepted paths include a trailing slash and a relative path. "/steamapps/common" is refused
// because it is the folder that holds games: its parent is steamapps where common is required.
TEST(Proton, UserRegOfAGameInASteamLibrary) {
  struct Case {
    const char* game;
    std::optional<std::string> userReg;
  } cases[] = {
      {"/home/gracz/.local/share/Steam/steamapps/common/REPO",
       "/home/gracz/.local/share/Steam/steamapps/compatdata/3241660/pfx/user.reg"},
      {"/mnt/gry/SteamLibrary/steamapps/common/R.E.P.O./",
       "/mnt/gry/SteamLibrary/steamapps/compatdata/3241660/pfx/user.reg"},
      {"steamapps/common/REPO", "steamapps/compatdata/3241660/pfx/user.reg"},
      {"/home/gracz/Gry/REPO", std::nullopt},
      {"/home/gracz/SteamApps/common/REPO", std::nullopt},  // Steam writes it in small letters
      {"/steamapps/common", std::nullopt},
      {"", std::nullopt},
  };
  // EXPECT_EQ lets the remaining cases run after a failure, and the printed path tells which one
  // failed.
  for (const Case& c : cases) EXPECT_EQ(protonUserReg(c.game), c.userReg) << c.game;
}

// The shape of a prefix's user.reg as Wine writes it.
constexpr std::string_view kHead =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Control Panel\\\\Desktop] 1734170000\n"
    "#time=1db4e1f2a3b4c5d\n"
    "\"FontSmoothing\"=\"2\"\n";
// Placed after the overrides in some cases, so that an edit running past its own section would
// show. It ends with a line end, so an appended key needs only one more for its blank line.
constexpr std::string_view kTail =
    "\n"
    "[Software\\\\Wine\\\\Drivers] 1734170000\n"
    "#time=1db4e1f2a3b4c5d\n"
    "\"Audio\"=\"pulse\"\n";

// In the case without a final line end, the first added "\r\n" closes the "k" line and the second
// makes the blank line before the new header. The existing "WinHTTP" keeps its spelling because
// only the data after the equals sign is replaced.
TEST(Proton, WinhttpOverrideChangesOnlyItsLine) {
  // Ends with the "#time" line, so the expected value has to land below it and not directly under
  // the header.
  const std::string overrides =
      "\n[Software\\\\Wine\\\\DllOverrides] 1734170000\n#time=1db4e1f2a3b4c5d\n";
  struct Case {
    const char* name;
    std::string before;
    // nullopt stands for a text that already has the value, so the caller has nothing to write.
    std::optional<std::string> after;
  } cases[] = {
      {"other overrides kept, the value goes after the header",
       std::string(kHead) + overrides + "\"d3d11\"=\"native\"\n" + std::string(kTail),
       std::string(kHead) + overrides + "\"winhttp\"=\"native,builtin\"\n\"d3d11\"=\"native\"\n" +
           std::string(kTail)},
      {"an existing value changed in place, its name as written",
       std::string(kHead) + overrides + "\"a\"=\"b\"\n\"WinHTTP\"=\"builtin\"\n" +
           std::string(kTail),
       std::string(kHead) + overrides + "\"a\"=\"b\"\n\"WinHTTP\"=\"native,builtin\"\n" +
           std::string(kTail)},
      {"already set: nothing to write",
       std::string(kHead) + overrides + "\"winhttp\"=\"native,builtin\"\n", std::nullopt},
      {"a section without values, last in the file", std::string(kHead) + overrides,
       std::string(kHead) + overrides + "\"winhttp\"=\"native,builtin\"\n"},
      {"key header in other letters, no #time line",
       "[software\\\\wine\\\\dlloverrides] 5\r\n\"x\"=\"y\"\r\n",
       "[software\\\\wine\\\\dlloverrides] 5\r\n\"winhttp\"=\"native,builtin\"\r\n\"x\"=\"y\"\r\n"},
      {"no section: appended with Wine's stamp", std::string(kHead) + std::string(kTail),
       std::string(kHead) + std::string(kTail) +
           "\n[Software\\\\Wine\\\\DllOverrides] 1734170123\n\"winhttp\"=\"native,builtin\"\n"},
      {"no section, CRLF line ends and no final line end",
       "WINE REGISTRY Version 2\r\n\r\n[A] 1\r\n\"k\"=\"v\"",
       "WINE REGISTRY Version 2\r\n\r\n[A] 1\r\n\"k\"=\"v\"\r\n\r\n"
       "[Software\\\\Wine\\\\DllOverrides] 1734170123\r\n\"winhttp\"=\"native,builtin\"\r\n"},
      {"a value of another key is not ours",
       "[Software\\\\Wine\\\\AppDefaults] 1\n\"winhttp\"=\"builtin\"\n",
       "[Software\\\\Wine\\\\AppDefaults] 1\n\"winhttp\"=\"builtin\"\n"
       "\n[Software\\\\Wine\\\\DllOverrides] 1734170123\n\"winhttp\"=\"native,builtin\"\n"},
      {"a longer name is another value", overrides + "\"winhttp2\"=\"builtin\"\n",
       overrides + "\"winhttp\"=\"native,builtin\"\n\"winhttp2\"=\"builtin\"\n"},
  };
  for (const Case& c : cases) {
    // The fixed time differs from the 1734170000 in the samples, so a stamp of 1734170123 can only
    // come from a key that was appended.
    EXPECT_EQ(withWinhttpOverride(c.before, 1734170123), c.after) << c.name;
  }
}

}  // namespace
}  // namespace pw
