#include "util/long_path.h"

#include <gtest/gtest.h>

#include <string>

namespace pw {
namespace {

// A full path of exactly `length` characters on drive C:, ending in Polish
// letters.
std::wstring fullPathOfLength(std::size_t length) {
  std::wstring path = L"C:\\gry\\";
  const std::wstring tail = L"\\zażółć gęślą jaźń";
  path.append(length - path.size() - tail.size(), L'a');
  return path + tail;
}

TEST(LongPath, OrdinaryLengthGoesAsItIs) {
  // What the caller gave goes through, not the full path: Windows then
  // reads it the usual way (relative parts, a trailing dot, "/").
  EXPECT_EQ(chooseApiPath(L"R.E.P.O.", L"C:\\gry\\R.E.P.O", PathUse::Access), L"R.E.P.O.");
  EXPECT_EQ(chooseApiPath(L"C:/gry/x", L"C:\\gry\\x", PathUse::Access), L"C:/gry/x");
  const std::wstring at259 = fullPathOfLength(259);
  EXPECT_EQ(chooseApiPath(at259, at259, PathUse::Access), at259);
  const std::wstring at247 = fullPathOfLength(247);
  EXPECT_EQ(chooseApiPath(at247, at247, PathUse::MakeDirectory), at247);
}

TEST(LongPath, LongFullPathGoesInExtendedForm) {
  const std::wstring at260 = fullPathOfLength(260);
  EXPECT_EQ(chooseApiPath(at260, at260, PathUse::Access), L"\\\\?\\" + at260);
  const std::wstring at248 = fullPathOfLength(248);
  EXPECT_EQ(chooseApiPath(at248, at248, PathUse::MakeDirectory), L"\\\\?\\" + at248);
  EXPECT_EQ(chooseApiPath(at248, at248, PathUse::Access), at248);

  // A short relative path whose full form is long: the full form decides,
  // and its normalised text is what goes.
  EXPECT_EQ(chooseApiPath(L"..\\x.", at260, PathUse::Access), L"\\\\?\\" + at260);
}

TEST(LongPath, SharesAndPrefixedPaths) {
  const std::wstring share = L"\\\\serwer\\udział\\" + std::wstring(300, L'ż');
  EXPECT_EQ(chooseApiPath(share, share, PathUse::Access),
            L"\\\\?\\UNC\\serwer\\udział\\" + std::wstring(300, L'ż'));

  const std::wstring prefixed = L"\\\\?\\C:\\" + std::wstring(300, L'a');
  EXPECT_EQ(chooseApiPath(prefixed, L"", PathUse::Access), prefixed);
  EXPECT_EQ(chooseApiPath(prefixed, L"C:\\other", PathUse::Access), prefixed);
  const std::wstring device = L"\\\\.\\C:\\" + std::wstring(300, L'a');
  EXPECT_EQ(chooseApiPath(device, device, PathUse::Access), device);

  // Without a full path (GetFullPathNameW failed) the path goes as it is.
  const std::wstring longOne = fullPathOfLength(400);
  EXPECT_EQ(chooseApiPath(longOne, L"", PathUse::Access), longOne);
}

TEST(LongPath, ExtendedLengthForm) {
  EXPECT_EQ(extendedLengthForm(L"C:\\a\\b"), L"\\\\?\\C:\\a\\b");
  EXPECT_EQ(extendedLengthForm(L"c:/a/b"), L"\\\\?\\c:\\a\\b");
  EXPECT_EQ(extendedLengthForm(L"\\\\host\\share\\a"), L"\\\\?\\UNC\\host\\share\\a");
  EXPECT_EQ(extendedLengthForm(L"//host/share/a"), L"\\\\?\\UNC\\host\\share\\a");
  EXPECT_EQ(extendedLengthForm(L"\\\\?\\UNC\\host\\share"), L"\\\\?\\UNC\\host\\share");
  EXPECT_EQ(extendedLengthForm(L"\\\\?\\C:\\a"), L"\\\\?\\C:\\a");
  EXPECT_EQ(extendedLengthForm(L"relative\\a"), L"relative\\a");
  EXPECT_EQ(extendedLengthForm(L"C:a"), L"C:a");
  EXPECT_FALSE(isDevicePath(L"\\\\host\\share"));
  EXPECT_TRUE(isDevicePath(L"\\\\?\\C:"));
}

}  // namespace
}  // namespace pw
