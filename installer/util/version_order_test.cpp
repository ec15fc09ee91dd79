/*
 * Checks the version order with a table of pairs, each compared in both directions, and then the
 * yes-or-no question of whether an offered version is newer. Texts that are not versions must give
 * no order at all, which is different from being equal.
 */
#include "util/version_order.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(VersionOrderTest, ComparesGroupByGroupAsNumbers) {
  using O = std::strong_ordering;
  struct Case {
    const char* a;
    const char* b;
    std::optional<O> want;
  } cases[] = {
      {"1.2.0", "1.2.0", O::equal},
      {"1.2.1", "1.2.0", O::greater},
      {"1.10", "1.9", O::greater},  // numbers, not text
      {"5.4.2100", "5.4.21", O::greater},
      {"2.0", "10.0", O::less},
      {"1.2", "1.2.0", O::equal},  // a missing group is 0
      {"1.2", "1.2.0.1", O::less},
      {"01.002", "1.2", O::equal},
      {"0", "0.0.0", O::equal},
      {"99999999999999999999999.0", "99999999999999999999998.9", O::greater},
      {"", "1.0", std::nullopt},
      {"1.0", "1.0-beta", std::nullopt},
      {"v1.0", "1.0", std::nullopt},
      {"1..0", "1.0", std::nullopt},
      {".1", "1", std::nullopt},
      {"1.", "1", std::nullopt},
      {"1.0 ", "1.0", std::nullopt},
      {"-1", "1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // The order is the same read the other way round.
    const std::optional<O> back = compareVersions(c.b, c.a);
    // Checked on its own because the comparison below is skipped when either side has no value.
    EXPECT_EQ(back.has_value(), c.want.has_value()) << c.b << " vs " << c.a;
    if (back && c.want) {
      // Comparing 0 with an ordering reverses it: greater becomes less, and equal stays equal.
      EXPECT_EQ(*back, 0 <=> *c.want) << c.b << " vs " << c.a;
    }
  }
}

TEST(VersionOrderTest, NewerOnlyForTwoVersionsInThatOrder) {
  EXPECT_TRUE(isNewerVersion("1.2.0", "1.1.0"));
  EXPECT_FALSE(isNewerVersion("1.1.0", "1.1.0"));
  EXPECT_FALSE(isNewerVersion("1.0.9", "1.1.0"));
  // The suffix makes the whole text no version, so the larger first number does not count.
  EXPECT_FALSE(isNewerVersion("2.0-rc1", "1.1.0"));
  EXPECT_FALSE(isNewerVersion("2.0", ""));
}

}  // namespace
}  // namespace pw
