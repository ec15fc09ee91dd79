/*
 * Checks lexical path cleaning, joining and splitting with tables of input and expected text.
 * Expected results are written once with backslashes, and a helper turns them into the
 * forward-slash form, so one row covers both output styles. Functions that take the separator as
 * an argument are run with each one; those fixed to the platform's separator are compared with
 * values built from it.
 */
#include "util/path.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace pw {
namespace {

// Replaces each backslash, so a row can only expect backslashes that are separators.
std::string slashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

struct Case {
  const char* in;
  const char* want;  // with '\\' separators
};

// Each case runs with both separators in the output; the input may mix them.
void expectClean(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(cleanPathWith(c.in, '\\'), c.want) << "input: " << c.in;
    EXPECT_EQ(cleanPathWith(c.in, '/'), slashes(c.want)) << "input: " << c.in;
  }
}

// Once nothing is left to remove, a further ".." is kept: "abc/def/../../.." drops def, then abc,
// then yields "..". Names such as "..abc" and "..." are ordinary elements.
TEST(CleanPath, RelativePaths) {
  expectClean({
      {"", "."},
      {".", "."},
      {"abc", "abc"},
      {"abc\\def", "abc\\def"},
      {"abc/def/", "abc\\def"},
      {"a//b\\\\c", "a\\b\\c"},
      {"./abc", "abc"},
      {"abc/./def/.", "abc\\def"},
      {"abc/..", "."},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"abc/def/../../..", ".."},
      {"..", ".."},
      {"../../abc", "..\\..\\abc"},
      {"abc/../../def", "..\\def"},
      {"..abc/...", "..abc\\..."},
      {"a\\.b\\..c", "a\\.b\\..c"},
      {"zażółć/gęślą/../jaźń", "zażółć\\jaźń"},
  });
}

TEST(CleanPath, RootedPaths) {
  expectClean({
      {"/", "\\"},
      {"\\", "\\"},
      {"/abc/", "\\abc"},
      {"\\..", "\\"},
      {"/../../abc", "\\abc"},
      {"/abc/def/../..", "\\"},
      {"\\a\\..\\b", "\\b"},
  });
}

// "C:" without a separator after it is relative to the drive's current folder, so surplus ".."
// elements stay in "c:..\..\def", while "C:\..\abc" stops at the root.
TEST(CleanPath, DriveLetters) {
  expectClean({
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"c:/", "c:\\"},
      {"C:\\Games\\R.E.P.O", "C:\\Games\\R.E.P.O"},
      {"C:/Program Files (x86)//Steam/", "C:\\Program Files (x86)\\Steam"},
      {"C:\\..\\abc", "C:\\abc"},
      {"C:\\abc\\def\\..\\..", "C:\\"},
      {"C:\\b:\\..\\..\\..\\d", "C:\\d"},
      {"c:abc\\..\\..\\.\\.\\..\\def", "c:..\\..\\def"},
      {"c:..\\abc", "c:..\\abc"},
  });
}

// The volume runs through server and share, whatever their text: in "\\i\..\c$" the ".." sits in
// the share's place and is not resolved.
TEST(CleanPath, SharesAndDevicePaths) {
  expectClean({
      {"\\\\host\\share", "\\\\host\\share"},
      {"\\\\host\\share\\", "\\\\host\\share\\"},
      {"\\\\host\\share\\foo\\..\\bar", "\\\\host\\share\\bar"},
      {"//host/share/foo/../baz", "\\\\host\\share\\baz"},
      {"\\\\host\\share\\foo\\..\\..\\..\\..\\bar", "\\\\host\\share\\bar"},
      {"\\\\i\\..\\c$", "\\\\i\\..\\c$"},
      {"//abc", "\\\\abc"},
      {"\\\\?\\C:\\", "\\\\?\\C:\\"},
      {"\\\\?\\C:\\a\\..\\..\\b", "\\\\?\\C:\\b"},
      {"\\\\.\\C:\\\\\\a", "\\\\.\\C:\\a"},
      {"\\\\?\\UNC\\host\\share\\a\\..\\..\\b", "\\\\?\\UNC\\host\\share\\b"},
  });
}

// Only a colon in the first element matters, so "..\c:" needs no prefix. "foo:bar" is unchanged by
// cleaning and stays as it is.
TEST(CleanPath, NeverTurnsARelativePathIntoAVolume) {
  expectClean({
      {"a/../c:", ".\\c:"},
      {"a\\..\\c:\\a", ".\\c:\\a"},
      {"a/../../c:", "..\\c:"},
      {".\\c:foo", ".\\c:foo"},
      {"foo:bar", "foo:bar"},
      {"/a/../?"
       "?/a",
       "\\.\\?"
       "?\\a"},  // split: no trigraph
  });
}

// Empty lists skip cleaning, which would give ".". "C:" and "x" are joined with a separator first,
// so the result is rooted, not "C:x".
TEST(JoinPath, JoinsNonEmptyElementsAndCleans) {
  struct JoinCase {
    std::initializer_list<std::string_view> elements;
    const char* want;
  };
  const JoinCase cases[] = {
      {{}, ""},
      {{"", ""}, ""},
      {{"a"}, "a"},
      {{"a", "b"}, "a\\b"},
      {{"a", "", "b"}, "a\\b"},
      {{"", "b"}, "b"},
      {{"C:\\Games\\", "\\BepInEx", "plugins/"}, "C:\\Games\\BepInEx\\plugins"},
      {{"C:/Games", "BepInEx", "plugins", "Owner-Mod"}, "C:\\Games\\BepInEx\\plugins\\Owner-Mod"},
      {{"C:", "x"}, "C:\\x"},
      {{"\\\\host\\share", "x"}, "\\\\host\\share\\x"},
      {{"a", ".."}, "."},
      {{"a", "..", ".."}, ".."},
      {{"C:\\Games", "..", "..", "x"}, "C:\\x"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(joinPathWith(c.elements, '\\'), c.want);
    EXPECT_EQ(joinPathWith(c.elements, '/'), slashes(c.want));
  }
}

TEST(BaseName, LastElement) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"a", "a"},
      {"a\\b", "b"},
      {"a/b", "b"},
      {"a/b\\c.txt", "c.txt"},
      {"a\\b\\", "b"},
      {"a/b//", "b"},
      {"C:\\Games\\R.E.P.O.", "R.E.P.O."},
      {"C:x", "x"},
      {"\\\\host\\share\\x", "x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(baseName(in), want) << "input: " << in;
  // With the separators stripped nothing remains, so the platform's separator comes back.
  EXPECT_EQ(baseName("\\"), std::string(1, kPathSeparator));
  EXPECT_EQ(baseName("//"), std::string(1, kPathSeparator));
}

// Only text after the last separator is dropped, so "a/b/" gives "a\b", not "a". "C:a" leaves
// nothing after the volume and becomes "C:.", whereas a bare share is returned without a dot.
TEST(ParentDir, DropsLastElementAndCleans) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"a", "."},
      {"a\\b", "a"},
      {"a/b/c", "a\\b"},
      {"a/b/", "a\\b"},
      {"\\a", "\\"},
      {"\\", "\\"},
      {"C:\\a", "C:\\"},
      {"C:\\a\\b", "C:\\a"},
      {"C:a", "C:."},
      {"a\\..\\b\\c", "b"},
      {"\\\\host\\share\\x", "\\\\host\\share\\"},
      {"\\\\host\\share", "\\\\host\\share"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(parentDirWith(in, '\\'), want) << "input: " << in;
    EXPECT_EQ(parentDirWith(in, '/'), slashes(want)) << "input: " << in;
  }
  EXPECT_EQ(parentDir("a/b\\c"), joinPath({"a", "b"}));
}

}  // namespace
}  // namespace pw
