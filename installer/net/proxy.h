// Choosing a proxy for a request from the environment variables.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/url.h"
#include "util/error.h"

namespace pw {

/// The proxy settings the client reads: HTTPS_PROXY, HTTP_PROXY and
/// NO_PROXY, each upper case first, then lower case; an empty variable
/// counts as unset.
struct ProxyEnv {
  std::string HttpsProxy;
  std::string HttpProxy;
  std::string NoProxy;
};

/// Reads the variables through `getEnv`, which returns "" for an unset one.
template <class GetEnv>
ProxyEnv proxyEnvFrom(GetEnv&& getEnv) {
  auto either = [&](const char* upper, const char* lower) {
    std::string v = getEnv(upper);
    return v.empty() ? std::string(getEnv(lower)) : v;
  };
  return {either("HTTPS_PROXY", "https_proxy"), either("HTTP_PROXY", "http_proxy"),
          either("NO_PROXY", "no_proxy")};
}

/// The proxy for a request to `target`, or nullopt for a direct connection.
/// https addresses use httpsProxy, http ones httpProxy. "localhost" and
/// loopback addresses are always reached directly, as is every host that
/// NO_PROXY matches: a comma-separated list where "*" matches all hosts,
/// "example.com" matches it and its subdomains, ".example.com" and
/// "*.example.com" only the subdomains, an IP address that address, an
/// IP/bits range the addresses in it; an entry may end in ":port" to match
/// that port only. A proxy value without a scheme is taken as http://;
/// only http proxies are used.
/// Fails with `invalid proxy address "<value>": <cause>` or
/// `unsupported proxy scheme "<scheme>"`.
[[nodiscard]] Result<std::optional<Url>> proxyFor(const Url& target, const ProxyEnv& env);

/// True when NO_PROXY (or the loopback rule) sends `host`:`port` direct.
/// `host` is the host name without IPv6 brackets.
bool bypassProxy(std::string_view host, std::string_view port, std::string_view noProxy);

/// IPv4 and IPv6 literals as 16 bytes (IPv4 mapped into IPv6).
std::optional<std::array<std::uint8_t, 16>> parseIp(std::string_view text);

}  // namespace pw
