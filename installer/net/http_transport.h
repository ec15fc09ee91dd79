// One request and its answer on the wire: the layer under the HTTP client.
//
// The client (http_client.cpp) decides everything that is the same on every
// platform: redirects, Referer, proxy choice, gzip, the deadline and error
// texts. A transport makes exactly one request and hands back the answer
// as it came, body undecoded. http_transport_posix.cpp uses libcurl,
// http_transport_windows.cpp WinHTTP.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/http_body.h"
#include "net/proxy.h"
#include "net/url.h"
#include "util/error.h"

namespace pw {

using Clock = std::chrono::steady_clock;

/// Causes shared by the client and the transports.
inline constexpr const char* kHeadersTimeout = "time limit exceeded while awaiting headers";
inline constexpr const char* kBodyTimeout = "time limit exceeded while reading body";
inline constexpr const char* kStalled = "no data arrived for too long";
inline constexpr const char* kCancelled = "request cancelled";
inline constexpr const char* kUnexpectedEof = "unexpected EOF";

/// Limits of the connection phase, each also cut by the overall deadline.
inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr std::chrono::seconds kTlsHandshakeTimeout{10};

struct HopRequest {
  Url URL;                     // http or https, with a host; no user information used
  std::string Referer;         // empty: no Referer header
  std::string Authorization;   // empty: no Authorization header
  std::optional<Url> Proxy;    // nullopt: connect directly
  Clock::time_point Deadline;  // covers the request and every read of its body
  /// No byte for this long, once connected, ends the request (the wait
  /// for the headers and every read of the body); nullopt: the deadline alone.
  std::optional<std::chrono::milliseconds> StallLimit;
  std::string Range;    // empty: no Range header
  std::string IfRange;  // empty: no If-Range header
};

struct HopResponse {
  int Status = 0;
  std::optional<std::string> Location;         // the "Location" header, if sent
  std::string ContentEncoding;                 // "" when none
  std::optional<std::uint64_t> ContentLength;  // announced length, if any
  std::unique_ptr<HttpBody> Body;              // raw bytes; never null on success
  std::string RetryAfter{};                    // each of these "" when not sent
  std::string AcceptRanges{};
  std::string ETag{};
  std::string LastModified{};
  std::string ContentRange{};
};

/// Makes one GET. On failure the error is the cause only (the client puts
/// `Get "<url>": ` in front). A body read after the deadline fails with
/// kBodyTimeout; a body that ends before its announced length fails with
/// kUnexpectedEof. Failures to connect (no address for the host, refused,
/// reset), timeouts and connections broken before or during the answer
/// have ErrorKind::Transient; a failed certificate check has
/// ErrorKind::Certificate.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  [[nodiscard]] virtual Result<HopResponse> roundTrip(const HopRequest& request) = 0;
};

/// The process-wide transport with its pool of keep-alive connections.
HttpTransport& defaultTransport();

/// Ends every request of the default transport under way, on any thread,
/// and every one started later: what waits for the network, or reads a
/// body, fails at once (or within a second), so that whoever holds a
/// file open for it closes it. For an interrupt.
void cancelTransfers();

/// The proxy variables of this process's environment.
ProxyEnv processProxyEnv();

}  // namespace pw
