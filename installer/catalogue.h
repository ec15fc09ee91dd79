// The mod catalogue: fetching it from the mod server and decoding its JSON.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "error.h"
#include "json.h"
#include "mod.h"
#include "retry.h"

namespace pw {

class HttpTransport;
struct ProxyEnv;

inline constexpr std::chrono::milliseconds kCatalogueTimeLimit{30'000};

/// The most bytes of (decoded) body that a catalogue document may take, up
/// to the end of its first value.
inline constexpr std::size_t kCatalogueMaxSize = 64 * 1024 * 1024;

/// Fetches https://<modServerHost>/api/mods within kCatalogueTimeLimit and
/// decodes the body with decodeModList, reading no further than the
/// document. A final status other than 200 fails with
/// "serwer zwrocil kod <status>" before any of the body is read. Errors of
/// the HTTP client and of the reader come unchanged. The body is closed on
/// every way out. A transient failure (see withRetries) fetches and
/// decodes the whole document again, every try within the one time limit.
[[nodiscard]] Result<ModList> fetchModList();

/// The catalogue's address on the mod server `host` (a host name,
/// optionally with ":port"): https://<host>/api/mods.
std::string catalogueUrl(std::string_view host);

/// fetchModList from the mod server `host` instead of the compiled-in one.
[[nodiscard]] Result<ModList> fetchModListFrom(std::string_view host);

/// fetchModList for `url` over `transport` with the proxies of `env`, the
/// tries ending by `deadline` and waiting through `wait` (for tests).
[[nodiscard]] Result<ModList> fetchModListWith(HttpTransport& transport, const ProxyEnv& env,
                                               const std::string& url,
                                               std::chrono::steady_clock::time_point deadline,
                                               const RetryWait& wait);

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
