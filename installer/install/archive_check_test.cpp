#include "install/archive_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace pw {
namespace {

const std::string kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

Mod promising(std::string sha256, std::optional<std::uint64_t> size = std::nullopt) {
  Mod mod;
  mod.Sha256 = std::move(sha256);
  mod.Size = size;
  return mod;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(ArchiveCheck, PromisedHashMustBeSixtyFourHexDigits) {
  EXPECT_TRUE(checkPromisedHash(promising("")));
  EXPECT_TRUE(checkPromisedHash(promising(kHash)));
  EXPECT_TRUE(checkPromisedHash(promising(upper(kHash))));
  const std::string bad[] = {kHash.substr(1), kHash + "0", kHash.substr(1) + "g",
                             "sha256:" + kHash.substr(7)};
  for (const std::string& value : bad) {
    Status status = checkPromisedHash(promising(value));
    ASSERT_FALSE(status) << value;
    EXPECT_EQ(status.error().text(), "nieprawidlowa suma sha256 w liscie modow: \"" + value + "\"");
  }
  Status control = checkPromisedHash(promising("a\x1b[31m"));
  ASSERT_FALSE(control);
  EXPECT_EQ(control.error().text(), "nieprawidlowa suma sha256 w liscie modow: \"a?[31m\"");
}

TEST(ArchiveCheck, DownloadMatchesWhatWasPromised) {
  EXPECT_TRUE(checkDownloaded(Mod{}, 5, kHash));
  EXPECT_TRUE(checkDownloaded(promising(upper(kHash), 5), 5, kHash));

  Status size = checkDownloaded(promising(kHash, 6), 5, kHash);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().text(), "rozmiar archiwum sie nie zgadza: oczekiwano 6 B, pobrano 5 B");

  const std::string other(64, '0');
  Status hash = checkDownloaded(promising(upper(kHash)), 5, other);
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error().text(),
            "suma sha256 archiwum sie nie zgadza: oczekiwano " + kHash + ", pobrano " + other);
}

}  // namespace
}  // namespace pw
