#include "install/download_space.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace pw {
namespace {

TEST(DownloadSpace, ADownloadStartsWhenItFitsBesideWhatIsInUse) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  const struct {
    std::uint64_t free;
    std::optional<std::uint64_t> size;
    SpaceInUse inUse;
    bool starts;
  } cases[] = {
      {100, 60, {}, true},
      {100, 600, {}, true},  // alone: it fits, or fails with the disk's error
      {100, 60, {40, 0, 1}, true},
      {100, 60, {41, 0, 1}, false},
      {100, 60, {0, 40, 1}, true},
      {100, 60, {0, 41, 1}, false},
      {100, 60, {20, 20, 2}, true},
      {100, 60, {20, 21, 2}, false},
      // A download under way whose bytes have all arrived still counts.
      {100, 600, {0, 0, 1}, false},
      {100, std::nullopt, {100, 100, 2}, true},  // size unknown: as without the rule
      {0, 0, {1, 0, 1}, false},
      {kMax, kMax, {1, 0, 1}, false},
      {kMax, 1, {kMax - 1, 0, 1}, true},
      {kMax, 1, {kMax, kMax, 2}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mayStartDownload(c.free, c.size, c.inUse), c.starts)
        << c.free << " " << c.size.value_or(0) << " " << c.inUse.StillToCome << " "
        << c.inUse.Waiting;
  }
}

}  // namespace
}  // namespace pw
