/*
 * Pins the verdicts and exact error texts of the catalogue hash's format check and of the
 * comparison with a finished download, passing sizes and hashes in directly, so no archive is
 * read.
 */
#include "install/archive_check.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_mod.h"
#include "util/ascii.h"

namespace pw {
namespace {

const std::string kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

using testing::testMod;

TEST(ArchiveCheck, PromisedHashMustBeSixtyFourHexDigits) {
  EXPECT_TRUE(checkPromisedHash(testMod({.Sha256 = ""})));
  EXPECT_TRUE(checkPromisedHash(testMod({.Sha256 = kHash})));
  EXPECT_TRUE(checkPromisedHash(testMod({.Sha256 = asciiUppered(kHash)})));
  // In order: 63 digits, 65 digits, 64 characters ending in a non-hex letter, and a 7-character
  // prefix plus 57 digits, which is again 64, so length alone cannot reject the last two.
  const std::string bad[] = {kHash.substr(1), kHash + "0", kHash.substr(1) + "g",
                             "sha256:" + kHash.substr(7)};
  for (const std::string& value : bad) {
    Status status = checkPromisedHash(testMod({.Sha256 = value}));
    ASSERT_FALSE(status) << value;
    EXPECT_EQ(status.error().text(), "nieprawidlowa suma sha256 w liscie modow: \"" + value + "\"");
  }
  // The escape byte must come out as "?", or a catalogue value could send control sequences to the
  // terminal through the error text.
  Status control = checkPromisedHash(testMod({.Sha256 = "a\x1b[31m"}));
  ASSERT_FALSE(control);
  EXPECT_EQ(control.error().text(), "nieprawidlowa suma sha256 w liscie modow: \"a?[31m\"");
}

TEST(ArchiveCheck, DownloadMatchesWhatWasPromised) {
  EXPECT_TRUE(checkDownloaded(Mod{}, 5, kHash));
  EXPECT_TRUE(checkDownloaded(testMod({.Sha256 = asciiUppered(kHash), .Size = 5}), 5, kHash));

  Status size = checkDownloaded(testMod({.Sha256 = kHash, .Size = 6}), 5, kHash);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().text(), "rozmiar archiwum sie nie zgadza: oczekiwano 6 B, pobrano 5 B");

  const std::string other(64, '0');
  // Promised in upper case, yet the text shows it in lower case, like the measured hash.
  Status hash = checkDownloaded(testMod({.Sha256 = asciiUppered(kHash)}), 5, other);
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error().text(),
            "suma sha256 archiwum sie nie zgadza: oczekiwano " + kHash + ", pobrano " + other);
}

}  // namespace
}  // namespace pw
