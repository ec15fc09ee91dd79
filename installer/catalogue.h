// The mod catalogue: fetching it from the mod server and decoding its JSON.
#pragma once

#include <chrono>
#include <cstddef>

#include "error.h"
#include "json.h"
#include "mod.h"

namespace pw {

inline constexpr std::chrono::milliseconds kCatalogueTimeLimit{30'000};

/// The most bytes of (decoded) body that a catalogue document may take, up
/// to the end of its first value.
inline constexpr std::size_t kCatalogueMaxSize = 64 * 1024 * 1024;

/// Fetches https://<modServerHost>/api/mods within kCatalogueTimeLimit and
/// decodes the body with decodeModList, reading no further than the
/// document. A final status other than 200 fails with
/// "serwer zwrocil kod <status>" before any of the body is read. Errors of
/// the HTTP client and of the reader come unchanged. The body is closed on
/// every way out.
[[nodiscard]] Result<ModList> fetchModList();

/// Decodes the catalogue document, the first JSON value of `source`: an
/// object or null (an empty catalogue). Keys match fields exactly, else
/// under simple case folding; other keys are skipped with their values;
/// null leaves a field empty and a null entry is an empty Mod in its place.
/// A JSON type that does not fit fails the whole catalogue, the first in
/// document order being reported ("json: cannot decode number into
/// ModList.mods[2].version of type string"); see also readJsonValue.
/// A document that runs past kCatalogueMaxSize bytes fails with
/// "lista modow jest za duza (ponad 64 MiB)".
[[nodiscard]] Result<ModList> decodeModList(ByteSource& source);

}  // namespace pw
