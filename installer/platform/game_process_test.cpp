/*
 * Checks the two pure path rules, isInsideFolder and argumentAsPosixPath, on literal strings
 * alone, so no process has to run and no folder has to exist.
 */
#include "platform/game_process.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

// A shared text prefix is not enough: "/games/REPOx/a" begins with "/games/REPO" yet lies outside
// it, because a separator must follow the folder's name. The folder itself is not inside either. A
// folder that already ends in its separator, such as "C:\", still matches, and an empty folder
// holds nothing.
TEST(GameProcess, InsideFolder) {
  struct Case {
    const char* folder;
    const char* path;
    char sep;
    bool ignoreCase;
    bool want;
  } cases[] = {
      {"/games/REPO", "/games/REPO/REPO.exe", '/', false, true},
      {"/games/REPO/", "/games/REPO/x/y", '/', false, true},
      {"/games/REPO", "/games/REPO", '/', false, false},
      {"/games/REPO", "/games/REPOx/a", '/', false, false},
      {"/games/REPO", "/games/repo/a", '/', false, false},
      {"C:\\Gry\\REPO", "c:\\gry\\repo\\REPO.exe", '\\', true, true},
      {"C:\\Gry\\ŻÓŁĆ", "C:\\Gry\\żółć\\REPO.exe", '\\', true, true},
      {"C:\\Gry\\REPO", "C:\\Gry\\REPO2\\REPO.exe", '\\', true, false},
      {"C:\\", "C:\\REPO.exe", '\\', true, true},
      {"", "/a", '/', false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isInsideFolder(c.folder, c.path, c.sep, c.ignoreCase), c.want)
        << c.folder << " " << c.path;
  }
}

// Only drive Z: maps to the POSIX root, so a path on C: gives nothing, and neither does a bare
// "Z:" with no separator after it.
TEST(GameProcess, ArgumentsThatNamePaths) {
  EXPECT_EQ(argumentAsPosixPath("/home/gracz/REPO/REPO.exe"), "/home/gracz/REPO/REPO.exe");
  EXPECT_EQ(argumentAsPosixPath("Z:\\home\\gracz\\REPO\\REPO.exe"), "/home/gracz/REPO/REPO.exe");
  EXPECT_EQ(argumentAsPosixPath("z:/home/x"), "/home/x");
  EXPECT_EQ(argumentAsPosixPath("C:\\Program Files\\REPO.exe"), std::nullopt);
  EXPECT_EQ(argumentAsPosixPath("REPO.exe"), std::nullopt);
  EXPECT_EQ(argumentAsPosixPath("-batchmode"), std::nullopt);
  EXPECT_EQ(argumentAsPosixPath("Z:"), std::nullopt);
}

}  // namespace
}  // namespace pw
