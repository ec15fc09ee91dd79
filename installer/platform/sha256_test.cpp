/*
 * Checks the hash against known SHA-256 digests, fed in pieces of several sizes, and the
 * hexadecimal writer on its own.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace pw {
namespace {

// The last piece may be shorter than the others. Empty data skips the loop, so finishHex runs
// without a single update.
std::string hashInPieces(const std::string& data, std::size_t piece) {
  Result<Sha256> hash = Sha256::make();
  EXPECT_TRUE(hash) << hash.error().text();
  for (std::size_t at = 0; at < data.size(); at += piece) {
    EXPECT_TRUE(hash->update(data.data() + at, std::min(piece, data.size() - at)));
  }
  Result<std::string> hex = hash->finishHex();
  EXPECT_TRUE(hex) << hex.error().text();
  return hex.value_or("");
}

TEST(Sha256, KnownDigestsWhateverThePieces) {
  struct Case {
    std::string data;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // SHA-256 works on blocks of 64 bytes, so pieces of 63 keep straddling block borders. With
    // 65,536 the million bytes go in as 15 full pieces and one of 16,960.
    for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{65'536}}) {
      // Byte by byte, the long case would need a million updates.
      if (piece == 1 && c.data.size() > 1000) continue;
      EXPECT_EQ(hashInPieces(c.data, piece), c.digest) << c.data.size() << " in " << piece;
    }
  }
}

TEST(Sha256, HexDigitsAreLowerCase) {
  // 0x00 and 0x0f show that leading zeros are kept.
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hexDigits(bytes, sizeof bytes), "000fa0ff");
}

}  // namespace
}  // namespace pw
