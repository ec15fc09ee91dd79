// The mod catalogue: fetching it from the mod server and decoding its JSON.
#pragma once

#include <chrono>

#include "error.h"
#include "mod.h"

namespace pw {

inline constexpr std::chrono::milliseconds kCatalogueTimeLimit{30'000};

/// Fetches https://<modServerHost>/api/mods and decodes it.
[[nodiscard]] Result<ModList> fetchModList();

}  // namespace pw
