// The mod catalogue: fetching it from the mod server (decoding: catalogue_decode.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "catalogue/catalogue_decode.h"
#include "catalogue/mod.h"
#include "net/retry.h"
#include "util/error.h"

namespace pw {

class HttpTransport;
struct ProxyEnv;

inline constexpr std::chrono::milliseconds kCatalogueTimeLimit{30'000};

/// Fetches https://<host>/api/mods (`host` a host name, optionally with
/// ":port") within kCatalogueTimeLimit and
/// decodes the body with decodeModList, reading no further than the
/// document. A final status other than 200 fails with
/// "serwer zwrocil kod <status>" before any of the body is read. Errors of
/// the HTTP client and of the reader come unchanged. The body is closed on
/// every way out. A transient failure (see withRetries) fetches and
/// decodes the whole document again, every try within the one time limit.
[[nodiscard]] Result<ModList> fetchModList(std::string_view host);

/// The catalogue's address on the mod server `host` (a host name,
/// optionally with ":port"): https://<host>/api/mods.
std::string catalogueUrl(std::string_view host);

/// fetchModList for `url` over `transport` with the proxies of `env`, the
/// tries ending by `deadline` and waiting through `wait` (for tests).
[[nodiscard]] Result<ModList> fetchModListWith(HttpTransport& transport, const ProxyEnv& env,
                                               const std::string& url,
                                               std::chrono::steady_clock::time_point deadline,
                                               const RetryWait& wait);

}  // namespace pw
