// fetchModList: the catalogue request to the mod server.
#include "catalogue/catalogue.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "net/http_client.h"
#include "net/http_transport.h"

namespace pw {

namespace {

// A response without a body reads as an empty one. `retryAfter` gets the
// wait a refusing answer asks for, if it names one.
Result<ModList> fetchOnce(HttpTransport& transport, const ProxyEnv& env, const std::string& url,
                          Clock::time_point deadline,
                          std::optional<std::chrono::milliseconds>& retryAfter) {
  retryAfter.reset();
  // Its connection goes back to the process's pool, where the first
  // download to the same host takes it on.
  Result<HttpResponse> response = getWith(transport, env, url, deadline);
  if (!response) return fail(std::move(response.error()));
  // `response` owns the body; leaving this function by any path destroys,
  // and so closes, it after everything else here.
  if (response->Status != 200) {
    retryAfter = parseRetryAfter(response->RetryAfter, std::chrono::system_clock::now());
    return fail(Error("serwer zwrocil kod " + std::to_string(response->Status),
                      statusErrorKind(response->Status)));
  }
  if (!response->Body) {
    TextSource empty("");
    return decodeModList(empty);
  }
  return decodeModList(*response->Body);
}

}  // namespace

Result<ModList> fetchModListWith(HttpTransport& transport, const ProxyEnv& env,
                                 const std::string& url, Clock::time_point deadline,
                                 const RetryWait& wait) {
  std::optional<std::chrono::milliseconds> retryAfter;
  return withRetries([&] { return fetchOnce(transport, env, url, deadline, retryAfter); }, deadline,
                     wait, &retryAfter);
}

std::string catalogueUrl(std::string_view host) {
  return "https://" + std::string(host) + "/api/mods";
}

Result<ModList> fetchModList(std::string_view host) {
  return fetchModListWith(defaultTransport(), processProxyEnv(), catalogueUrl(host),
                          Clock::now() + kCatalogueTimeLimit, waitUnlessInterrupted);
}

}  // namespace pw
