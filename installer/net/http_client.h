// The HTTP client shared by the catalogue request and the downloads.
//
// One behaviour on every platform: redirects (301, 302, 303, 307, 308 with a
// Location, at most 10 requests per call; from https to http only when
// allowed), a Referer on later requests except from https to http, "Accept-Encoding: gzip" with
// transparent decompression, proxies from HTTPS_PROXY / HTTP_PROXY / NO_PROXY (and lower case), no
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

/// Whether a redirect may lead from https to plain http. Only where
/// something else vouches for the bytes (a SHA-256 from the catalogue) may
/// it: otherwise anyone on the way could change them.
enum class RedirectToHttp { Refuse, Allow };

inline constexpr const char* kRefusedToHttp = "odrzucono przekierowanie z https na http: ";

/// What a request asks beyond its address.
struct GetOptions {
  RedirectToHttp ToHttp = RedirectToHttp::Refuse;
  std::optional<std::chrono::milliseconds> StallLimit;  // see HopRequest
  std::string Range;                                    // sent on every hop
  std::string IfRange;
};

struct HttpResponse {
  int Status = 0;
  std::unique_ptr<HttpBody> Body;
  /// The length of the body as read, when the answer announced it and
  /// sent the body unencoded.
  std::optional<std::uint64_t> ContentLength;
  bool Encoded = false;  // the body was sent gzip-encoded (and is decoded)
  std::string RetryAfter, AcceptRanges, ETag, LastModified, ContentRange;  // "" when not sent
};

/// Sends a GET for `url` and returns the final response once its headers
/// have arrived. `timeLimit` runs from this call and also bounds every read
/// of the body. A request failure reads `Get "<url>": <cause>`, a password
/// in the address shown as "***". A redirect from https to http fails with
/// kRefusedToHttp and the address, unless `options` allow it.
[[nodiscard]] Result<HttpResponse> httpGet(const std::string& url,
                                           std::chrono::milliseconds timeLimit,
                                           const GetOptions& options = {});

/// The client over any transport (tests pass a fake one); httpGet() is
/// getWith(defaultTransport(), processProxyEnv(), url, now + timeLimit).
[[nodiscard]] Result<HttpResponse> getWith(HttpTransport& transport, const ProxyEnv& env,
                                           const std::string& url, Clock::time_point deadline,
                                           const GetOptions& options = {});

}  // namespace pw
