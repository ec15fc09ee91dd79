#include "install/download_space.h"

namespace pw {

bool mayStartDownload(std::uint64_t freeBytes, std::optional<std::uint64_t> size,
                      const SpaceInUse& inUse) {
  if (!size || inUse.Entries == 0) return true;
  // Summed so that no addition can wrap.
  if (*size > freeBytes) return false;
  const std::uint64_t left = freeBytes - *size;
  return inUse.StillToCome <= left && inUse.Waiting <= left - inUse.StillToCome;
}

}  // namespace pw
