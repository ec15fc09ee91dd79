// The HTTP client shared by the catalogue request and the downloads.
//
// One behaviour on every platform: redirects (301, 302, 303, 307, 308 with a
// Location, at most 10 requests per call), a Referer on later requests except
// from https to http, "Accept-Encoding: gzip" with transparent decompression,
// proxies from HTTPS_PROXY / HTTP_PROXY / NO_PROXY (and lower case), no
// cookies, one process-wide pool of keep-alive connections, and one overall
// deadline per call that covers every hop and the reading of the body.
// The transport under it is WinHTTP on Windows and libcurl elsewhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/http_body.h"
#include "net/http_transport.h"
#include "util/error.h"

namespace pw {

struct HttpResponse {
  int Status = 0;
  std::unique_ptr<HttpBody> Body;
  /// The length of the body as read, when the answer announced it and
  /// sent the body unencoded.
  std::optional<std::uint64_t> ContentLength;
};

/// Sends a GET for `url` and returns the final response once its headers
/// have arrived. `timeLimit` runs from this call and also bounds every read
/// of the body. A request failure reads `Get "<url>": <cause>`, a password
/// in the address shown as "***".
[[nodiscard]] Result<HttpResponse> httpGet(const std::string& url,
                                           std::chrono::milliseconds timeLimit);

/// The client over any transport (tests pass a fake one); httpGet() is
/// getWith(defaultTransport(), processProxyEnv(), url, now + timeLimit).
[[nodiscard]] Result<HttpResponse> getWith(HttpTransport& transport, const ProxyEnv& env,
                                           const std::string& url, Clock::time_point deadline);

}  // namespace pw
