// How many downloads the volume they land on can take at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pw {

/// What a run's archives hold on the volume, or will: the downloads under
/// way (the bytes still to come of each whose size is known) and the
/// archives downloaded and not yet unpacked (each counts its size once more
/// for the unpacking it waits for).
struct SpaceInUse {
  std::uint64_t StillToCome = 0;
  std::uint64_t Waiting = 0;
  /// How many downloads are under way or waiting to be unpacked.
  std::size_t Entries = 0;
};

/// Whether a download of `size` bytes may start on a volume with
/// `freeBytes` free: when it fits beside what is in use. One that finds
/// nothing else in use starts whatever its size (it fits, or fails alone
/// with the disk's own error), and so does one of unknown size.
bool mayStartDownload(std::uint64_t freeBytes, std::optional<std::uint64_t> size,
                      const SpaceInUse& inUse);

}  // namespace pw
