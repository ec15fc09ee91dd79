/*
 * Packs text with zlib, serves it through a StringBody in pieces of a chosen size and drains the
 * decoder, comparing either the whole text or the exact error text. Varying both piece and buffer
 * sizes exercises the points where the decoder must stop and resume.
 */
#include "net/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "testing/test_body.h"
#include "testing/zip_test_builder.h"

namespace pw {
namespace {

using testing::StringBody;

std::string gzip(const std::string& plain) { return ziptest::deflateWith(plain, 16 + MAX_WBITS); }

// Reads until 0 or an error; on an error the bytes decoded so far are dropped, so a test sees
// either the full output or the failure.
Result<std::string> drain(HttpBody& body, std::size_t chunk) {
  std::string out;
  std::string buffer(chunk, '\0');
  for (;;) {
    auto n = body.read(buffer.data(), buffer.size());
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(buffer, 0, *n);
  }
}

std::string sample() {
  std::string s;
  // 7919 shares no factor with 1000, so every 1000 lines hold each number once; the text is over
  // 140,000 bytes, more than the largest drain buffer.
  for (int i = 0; i < 20000; ++i) s += "line " + std::to_string(i * 7919 % 1000) + "\n";
  return s;
}

TEST(Gzip, DecodesInAnyPieceSizes) {
  std::string plain = sample();
  std::string packed = gzip(plain);
  // One-byte pieces split even the header and trailer across reads, while the 1 MiB piece size
  // exceeds the decoder's own 32 KiB input buffer.
  for (std::size_t piece : {1u, 7u, 4096u, 1u << 20}) {
    for (std::size_t chunk : {1u, 100u, 32768u}) {
      auto body = gunzipBody(std::make_unique<StringBody>(packed, piece));
      auto out = drain(*body, chunk);
      ASSERT_TRUE(out) << out.error().text();
      EXPECT_EQ(*out, plain) << piece << "/" << chunk;
    }
  }
}

TEST(Gzip, ConcatenatedMembersAndEmptyBodies) {
  auto two = gunzipBody(std::make_unique<StringBody>(gzip("abc") + gzip("def"), 5));
  EXPECT_EQ(drain(*two, 64).value_or("fail"), "abcdef");
  auto empty = gunzipBody(std::make_unique<StringBody>("", 5));
  EXPECT_EQ(drain(*empty, 64).value_or("fail"), "");
  // Here the input is not empty but the output is: the decoder must pass a complete member that
  // yields no bytes and still end without an error.
  auto emptyMember = gunzipBody(std::make_unique<StringBody>(gzip(""), 5));
  EXPECT_EQ(drain(*emptyMember, 64).value_or("fail"), "");
}

TEST(Gzip, DamagedOrShortStreamsFail) {
  std::string packed = gzip(sample());
  // Five bytes stop inside the ten-byte gzip header, so they count as a started member. Text after
  // a complete member is taken for the next member's header, hence the header error.
  struct Case {
    std::string data;
    std::string error;
  } cases[] = {
      {"this is not gzip at all", "gzip: incorrect header check"},
      {packed.substr(0, packed.size() / 2), "unexpected EOF"},
      {packed.substr(0, 5), "unexpected EOF"},
      {packed + "trailing", "gzip: incorrect header check"},
  };
  std::string flipped = packed;
  // The trailer is four CRC bytes and then four length bytes, so the sixth byte from the end
  // belongs to the CRC.
  flipped[flipped.size() - 6] ^= 0x55;  // inside the CRC-32 trailer
  auto crc = gunzipBody(std::make_unique<StringBody>(flipped, 999));
  auto crcOut = drain(*crc, 4096);
  ASSERT_FALSE(crcOut);
  EXPECT_EQ(crcOut.error().text(), "gzip: incorrect data check");
  for (const auto& c : cases) {
    auto body = gunzipBody(std::make_unique<StringBody>(c.data, 999));
    auto out = drain(*body, 4096);
    ASSERT_FALSE(out) << c.error;
    EXPECT_EQ(out.error().text(), c.error);
  }
}

TEST(Gzip, PassesOnTheTransportsReadError) {
  std::string packed = gzip(sample());
  // The source fails after 100 bytes; its own text must come through, not "unexpected EOF".
  auto body = gunzipBody(std::make_unique<StringBody>(packed.substr(0, 100), 50, "read: reset"));
  auto out = drain(*body, 4096);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "read: reset");
}

}  // namespace
}  // namespace pw
