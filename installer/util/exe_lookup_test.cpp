#include "util/exe_lookup.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pw {
namespace {

// A fake file system: the set of runnable files, compared as text.
ExeLookupEnv windowsEnv(std::string path, std::set<std::string> files) {
  ExeLookupEnv env;
  env.Flavor = ExeFlavor::Windows;
  env.Path = std::move(path);
  env.CurrentDir = "C:\\Users\\gracz\\Downloads";
  env.IsExecutable = [files = std::move(files)](const std::string& p) {
    return files.count(p) > 0;
  };
  return env;
}

// Looks up "reg" in `env`: an empty `want` means nothing is found.
void expectLookup(const ExeLookupEnv& env, const std::string& want, const std::string& name) {
  Result<std::string> got = findExecutable("reg", env);
  if (want.empty()) {
    EXPECT_FALSE(got.has_value()) << name << ": got " << got.value_or("");
  } else {
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error().text();
    EXPECT_EQ(*got, want) << name;
  }
}

TEST(ExeLookupWindows, PathAndPathExtOrder) {
  struct Case {
    const char* name;
    std::string path;
    std::string pathExt;
    std::set<std::string> files;
    std::string want;  // empty: lookup fails
  };
  const Case cases[] = {
      {"first folder wins",
       "C:\\A;C:\\B",
       "",
       {"C:\\A\\reg.exe", "C:\\B\\reg.com"},
       "C:\\A\\reg.exe"},
      {"extensions in default order",
       "C:\\A",
       "",
       {"C:\\A\\reg.exe", "C:\\A\\reg.com"},
       "C:\\A\\reg.com"},
      {"extensions in PATHEXT order",
       "C:\\A",
       ".BAT;.EXE",
       {"C:\\A\\reg.EXE", "C:\\A\\reg.BAT"},
       "C:\\A\\reg.BAT"},
      {"default list holds .cmd", "C:\\A", "", {"C:\\A\\reg.cmd"}, "C:\\A\\reg.cmd"},
      {"PATHEXT replaces the defaults", "C:\\A", ".exe", {"C:\\A\\reg.com"}, ""},
      {"bare name without extension is not tried", "C:\\A", "", {"C:\\A\\reg"}, ""},
      {"empty entries passed over", ";;C:\\A;", "", {"C:\\A\\reg.exe"}, "C:\\A\\reg.exe"},
      {"entry with trailing separator",
       "C:\\Windows\\System32\\",
       "",
       {"C:\\Windows\\System32\\reg.exe"},
       "C:\\Windows\\System32\\reg.exe"},
      {"forward slashes cleaned",
       "C:/Windows/System32",
       "",
       {"C:\\Windows\\System32\\reg.exe"},
       "C:\\Windows\\System32\\reg.exe"},
      {"UNC entry is absolute",
       "\\\\srv\\tools",
       "",
       {"\\\\srv\\tools\\reg.exe"},
       "\\\\srv\\tools\\reg.exe"},
      {"not found", "C:\\A;C:\\B", "", {}, ""},
      {"empty PATH", "", "", {"C:\\A\\reg.exe"}, ""},
      {"relative entry first match fails", "bin;C:\\A", "", {"bin\\reg.exe", "C:\\A\\reg.exe"}, ""},
      {"drive-less rooted entry is relative",
       "\\tools;C:\\A",
       "",
       {"\\tools\\reg.exe", "C:\\A\\reg.exe"},
       ""},
      {"drive-relative entry is relative",
       "C:tools;C:\\A",
       "",
       {"C:tools\\reg.exe", "C:\\A\\reg.exe"},
       ""},
      {"relative entry without a match is passed over",
       "bin;C:\\A",
       "",
       {"C:\\A\\reg.exe"},
       "C:\\A\\reg.exe"},
  };
  for (const Case& c : cases) {
    ExeLookupEnv env = windowsEnv(c.path, c.files);
    env.PathExt = c.pathExt;
    expectLookup(env, c.want, c.name);
  }
}

TEST(ExeLookupWindows, CurrentDirectoryIsNeverASource) {
  const std::string here = "C:\\Users\\gracz\\Downloads\\reg.exe";
  const std::string system = "C:\\Windows\\System32\\reg.exe";

  // A planted reg.exe in the current directory blocks the run, even though
  // PATH holds the real one.
  ExeLookupEnv env = windowsEnv("C:\\Windows\\System32", {here, system});
  Result<std::string> got = findExecutable("reg", env);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().text().find("current directory"), std::string::npos);

  // Only in the current directory: still refused.
  env = windowsEnv("C:\\Windows\\System32", {here});
  EXPECT_FALSE(findExecutable("reg", env).has_value());

  // An unknown current directory is looked at through relative names.
  env = windowsEnv("C:\\Windows\\System32", {"reg.exe", system});
  env.CurrentDir = "";
  EXPECT_FALSE(findExecutable("reg", env).has_value());

  // With NoDefaultCurrentDirectoryInExePath set the current directory is not
  // looked at, and PATH decides.
  env = windowsEnv("C:\\Windows\\System32", {here, system});
  env.NoDefaultCurrentDir = true;
  EXPECT_EQ(findExecutable("reg", env).value_or(""), system);
  env = windowsEnv("C:\\Windows\\System32", {here});
  env.NoDefaultCurrentDir = true;
  EXPECT_FALSE(findExecutable("reg", env).has_value());

  // The current directory is itself the first PATH folder holding the tool:
  // the very same file, so the PATH match runs.
  env = windowsEnv("C:\\Users\\gracz\\Downloads;C:\\Windows\\System32", {here, system});
  EXPECT_EQ(findExecutable("reg", env).value_or(""), here);

  // Same file under a different spelling: the SameFile predicate decides.
  env = windowsEnv("C:\\USERS\\GRACZ\\DOWNLOADS", {here, "C:\\USERS\\GRACZ\\DOWNLOADS\\reg.exe"});
  EXPECT_EQ(findExecutable("reg", env).value_or(""), "C:\\USERS\\GRACZ\\DOWNLOADS\\reg.exe");
  env.SameFile = [](const std::string&, const std::string&) { return false; };
  EXPECT_FALSE(findExecutable("reg", env).has_value());

  // A current-directory match with a different extension than the PATH one
  // is a different file.
  env = windowsEnv("C:\\Users\\gracz\\Downloads", {"C:\\Users\\gracz\\Downloads\\reg.com",
                                                   "C:\\Users\\gracz\\Downloads\\reg.exe"});
  EXPECT_EQ(findExecutable("reg", env).value_or(""), "C:\\Users\\gracz\\Downloads\\reg.com");
}

TEST(ExeLookupPosix, PathOnly) {
  struct Case {
    const char* name;
    std::string path;
    std::set<std::string> files;
    std::string want;
  };
  const Case cases[] = {
      {"first folder wins",
       "/usr/local/bin:/usr/bin",
       {"/usr/bin/reg", "/usr/local/bin/reg"},
       "/usr/local/bin/reg"},
      {"name as it is, no extensions", "/usr/bin", {"/usr/bin/reg.exe"}, ""},
      {"empty entries passed over, not the current directory",
       "::/usr/bin",
       {"reg", "/home/u/reg", "/usr/bin/reg"},
       "/usr/bin/reg"},
      {"relative entry first match fails", "bin:/usr/bin", {"bin/reg", "/usr/bin/reg"}, ""},
      {"dot entry fails", ".:/usr/bin", {"reg", "/usr/bin/reg"}, ""},
      {"current directory never looked at", "/usr/bin", {"/home/u/reg"}, ""},
      {"semicolon is no separator", "/a;/b", {"/b/reg"}, ""},
  };
  for (const Case& c : cases) {
    ExeLookupEnv env;
    env.Flavor = ExeFlavor::Posix;
    env.Path = c.path;
    env.CurrentDir = "/home/u";
    env.IsExecutable = [&](const std::string& p) { return c.files.count(p) > 0; };
    expectLookup(env, c.want, c.name);
  }
}

}  // namespace
}  // namespace pw
