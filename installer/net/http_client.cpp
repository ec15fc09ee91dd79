// The client rules above the transports: redirects, Referer, proxy choice,
// gzip, the overall deadline and the texts of request failures.
#include "net/http_client.h"

#include "net/gzip.h"
#include "net/http_transport.h"
#include "util/ascii.h"

namespace pw {
namespace {

// The first request counts too, so at most nine redirects are followed; a redirect in the tenth
// answer is an error.
constexpr int kMaxRequests = 10;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Turns each three bytes into four characters of six bits: "a:b" is 0x61 0x3A 0x62, which splits
// into 24, 19, 41, 34 and gives "YTpi". Bytes go through unsigned char so that values above 127 do
// not sign-extend into the neighbouring bits.
std::string base64(std::string_view in) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two characters and "=="; two give three characters and "=". With
  // nothing left, neither branch runs.
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// User information in the address becomes Basic credentials, as browsers
// and other clients do.
std::string basicAuthorization(const Url& url) {
  // The parts are percent-decoded before they are joined, so "u%40x" with password "p" is encoded
  // as "u@x:p".
  if (!url.HasUser) return {};
  return "Basic " + base64(percentDecode(url.User) + ":" + percentDecode(url.Password));
}

// Takes the address as text for the case where it could not be parsed; the caller must have
// redacted it already. The overload below redacts a parsed one itself.
std::unexpected<Error> requestError(const std::string& shownUrl, Error cause) {
  return fail(Error::wrap("Get \"" + shownUrl + "\": ", std::move(cause)));
}
std::unexpected<Error> requestError(const Url& url, Error cause) {
  return requestError(formatUrl(url, UserInfo::Redact), std::move(cause));
}

// Runs before every hop, so a redirect to another scheme or to an address without a host is
// refused before anything is sent.
Status checkAddress(const Url& url) {
  if (url.Scheme != "http" && url.Scheme != "https") {
    return fail("unsupported protocol scheme \"" + url.Scheme + "\"");
  }
  if (url.Host.empty()) return fail("no Host in request URL");
  return {};
}

// An empty result means no referer, which keeps an address reached over https out of a plain-text
// request. Otherwise the fragment and the user information are left out.
std::string refererFor(const Url& from, const Url& to) {
  if (from.Scheme == "https" && to.Scheme == "http") return {};
  Url shown = from;
  shown.HasFragment = false;
  shown.Fragment.clear();
  return formatUrl(shown, UserInfo::Remove);
}

// Holds the transport's body to the announced length and to the deadline,
// so both checks read the same on every platform.
class CheckedBody final : public HttpBody {
 public:
  CheckedBody(std::unique_ptr<HttpBody> raw, std::optional<std::uint64_t> length,
              Clock::time_point deadline)
      : raw_(std::move(raw)), length_(length), deadline_(deadline) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (size == 0) return 0;
    // Tested before the deadline, so a body that has fully arrived still ends normally when the
    // last read comes late.
    if (length_ && received_ >= *length_) {
      // The announced length has arrived; one more read lets the transport
      // finish the exchange, so that it keeps the connection for the next
      // request instead of closing a transfer it thinks unfinished.
      if (!finished_) {
        // Set before the extra read so that it happens once. Its result is dropped, since the
        // caller already has every announced byte.
        finished_ = true;
        char spare;
        (void)raw_->read(&spare, 1);
      }
      return 0;
    }
    // Checked between reads; a read already under way is not cut short here.
    if (Clock::now() >= deadline_) return fail(Error(kBodyTimeout, ErrorKind::Transient));
    if (length_) {
      // Asks for no more than is still due: with 10 bytes announced and 8 received, a 4096-byte
      // buffer requests 2.
      size = static_cast<std::size_t>(std::min<std::uint64_t>(size, *length_ - received_));
    }
    auto n = raw_->read(buffer, size);
    if (!n) return n;
    // An end after 8 of 10 announced bytes is a failure. Without an announced length, 0 is simply
    // the end.
    if (*n == 0 && length_ && received_ < *length_) {
      return fail(Error(kUnexpectedEof, ErrorKind::Transient));
    }
    received_ += *n;
    return n;
  }

 private:
  std::unique_ptr<HttpBody> raw_;
  std::optional<std::uint64_t> length_;
  Clock::time_point deadline_;
  std::uint64_t received_ = 0;
  bool finished_ = false;
};

// Reading a redirect's short body to its end lets the transport keep the
// connection for the next request; a long one is not worth the wait.
void drainSmallBody(HopResponse& hop, Clock::time_point deadline) {
  constexpr std::uint64_t kDrainLimit = 2048;
  // A body of unannounced length is not drained either, since nothing says how long it would take.
  if (!hop.ContentLength || *hop.ContentLength > kDrainLimit) return;
  CheckedBody body(std::move(hop.Body), hop.ContentLength, deadline);
  char buffer[kDrainLimit];
  for (;;) {
    auto n = body.read(buffer, sizeof buffer);
    // A failed read is ignored: the redirect is followed anyway, and only the reuse of the
    // connection is at stake.
    if (!n || *n == 0) return;
  }
}

}  // namespace

Result<HttpResponse> getWith(HttpTransport& transport, const ProxyEnv& env,
                             const std::string& urlText, Clock::time_point deadline,
                             const GetOptions& options) {
  auto parsed = parseUrl(urlText);
  // There is no parsed address to format yet, so the raw text is redacted instead.
  if (!parsed) return requestError(redactUrl(urlText), parsed.error());
  Url url = std::move(*parsed);
  std::string referer;
  // Each pass sends one request, and all passes share the same deadline. The loop ends only by
  // returning, with an error or with the final response.
  for (int requests = 1;; ++requests) {
    if (auto ok = checkAddress(url); !ok) return requestError(url, ok.error());
    if (Clock::now() >= deadline) {
      return requestError(url, Error(kHeadersTimeout, ErrorKind::Transient));
    }
    // Chosen anew on each hop, because a redirect can change the scheme or the host.
    auto proxy = proxyFor(url, env);
    if (!proxy) return requestError(url, proxy.error());

    // The credentials come from this hop's address alone; the loop does not carry those of an
    // earlier address along.
    HopRequest request{url,
                       referer,
                       basicAuthorization(url),
                       std::move(*proxy),
                       deadline,
                       options.StallLimit,
                       options.Range,
                       options.IfRange};
    auto hop = transport.roundTrip(request);
    if (!hop) return requestError(url, hop.error());

    // A redirect status without a usable Location falls through and is returned to the caller as
    // the final response.
    if (isRedirect(hop->Status) && hop->Location && !hop->Location->empty()) {
      auto next = resolveUrl(url, *hop->Location);
      if (!next) {
        return requestError(url, Error("failed to parse Location header \"" +
                                       redactUrl(*hop->Location) + "\": " + next.error().text()));
      }
      // Judged on each step, before the new address is contacted, so a chain that starts on http
      // and moves to https cannot drop back either unless allowed.
      if (url.Scheme == "https" && next->Scheme == "http" &&
          options.ToHttp == RedirectToHttp::Refuse) {
        return requestError(url, Error(kRefusedToHttp + formatUrl(*next, UserInfo::Redact)));
      }
      if (requests >= kMaxRequests) {
        return requestError(*next,
                            Error("stopped after " + std::to_string(kMaxRequests) + " redirects"));
      }
      // Must be built before url is overwritten, as it describes the address being left.
      referer = refererFor(url, *next);
      url = std::move(*next);
      // Done before the next request goes out, so that its connection can already be free again.
      drainSmallBody(*hop, deadline);
      continue;
    }

    // The length check sits beneath the decoder because the announced length counts the bytes as
    // sent, compressed or not.
    std::unique_ptr<HttpBody> body =
        std::make_unique<CheckedBody>(std::move(hop->Body), hop->ContentLength, deadline);
    std::optional<std::uint64_t> length = hop->ContentLength;
    const bool encoded = equalsAsciiFold(hop->ContentEncoding, "gzip");
    if (encoded) {
      body = gunzipBody(std::move(body));
      // The announced length is that of the compressed bytes and would mislead a caller counting
      // decoded ones.
      length.reset();
    }
    HttpResponse response;
    // The status is not judged here: a 404 or 500 is a successful result, and the caller must look
    // at it.
    response.Status = hop->Status;
    response.Body = std::move(body);
    response.ContentLength = length;
    response.Encoded = encoded;
    response.RetryAfter = std::move(hop->RetryAfter);
    response.AcceptRanges = std::move(hop->AcceptRanges);
    response.ETag = std::move(hop->ETag);
    response.LastModified = std::move(hop->LastModified);
    response.ContentRange = std::move(hop->ContentRange);
    return response;
  }
}

Result<HttpResponse> httpGet(const std::string& url, std::chrono::milliseconds timeLimit,
                             const GetOptions& options) {
  auto deadline = Clock::now() + timeLimit;
  return getWith(defaultTransport(), processProxyEnv(), url, deadline, options);
}

}  // namespace pw
