// The libcurl transport: each request is one transfer on the process's
// one loop (curl_loop_posix.h), which holds the pool of keep-alive
// connections and runs libcurl's callbacks; the thread that asked waits for
// its transfer's headers and reads its body as a stream, with our own
// deadline, from the bytes the callbacks gather. A share handle gives the
// transfers the TLS sessions, so a second connection to a host resumes the
// first one's session.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "net/curl_loop_posix.h"
#include "net/http_transport.h"
#include "platform/posix_error.h"
#include "util/ascii.h"

namespace pw {
namespace {

constexpr const char* kUserAgent = "Pakwright/1.1";
// Bytes held between libcurl and the reader before the transfer is paused.
constexpr std::size_t kPendingLimit = 64 * 1024;
// The longest a waiting thread sleeps before it looks at the interrupt.
constexpr std::chrono::seconds kWakeAtLeast{1};

std::mutex gShareLocks[CURL_LOCK_DATA_LAST];
std::atomic<bool> gCancelled{false};

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { gShareLocks[data].lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { gShareLocks[data].unlock(); }

// The DNS cache and the TLS sessions, shared by every transfer.
CURLSH* sharedCaches() {
  static CURLSH* share = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLSH* s = curl_share_init();
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return s;
  }();
  return share;
}

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

long msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max<long>(1, static_cast<long>(left.count()));
}

// "Could not resolve" reads "could not resolve" after a colon; a first word
// with more capitals ("CONNECT", "OpenSSL", "SSL") is a name and stays.
std::string lowerFirst(std::string s) {
  if (s.empty() || s[0] < 'A' || s[0] > 'Z') return s;
  for (std::size_t i = 1; i < s.size() && s[i] != ' '; ++i) {
    if (s[i] >= 'A' && s[i] <= 'Z') return s;
  }
  s[0] = asciiLower(s[0]);
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

// The transfer's failures that another try may not meet: the network's
// and the server's connection, not the request's or the certificate's.
bool isTransientCode(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

bool headerIs(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return equalsAsciiFold(line.substr(0, name.size()), name);
}

// One request. Its thread (the caller's) sets it up, waits and reads; the
// loop's thread runs libcurl's callbacks. What both touch is under mutex_.
class CurlTransfer final : public HttpBody, public CurlDone {
 public:
  explicit CurlTransfer(const HopRequest& request)
      : deadline_(request.Deadline), url_(request.URL), proxy_(request.Proxy) {}

  ~CurlTransfer() override {
    // Out of the loop before anything goes: no callback runs after this.
    if (easy_) {
      runOnCurlLoop([this](CURLM* multi) {
        if (added_) curl_multi_remove_handle(multi, easy_);
        curl_easy_cleanup(easy_);
      });
    }
    curl_slist_free_all(headers_);
  }

  Status start(const HopRequest& request);
  Status awaitHeaders();
  HopResponse takeResponse() {
    std::lock_guard lock(mutex_);
    return std::move(response_);
  }
  Result<std::size_t> read(char* buffer, std::size_t size) override;
  void onDone(CURLcode result) override;

 private:
  static std::size_t onHeader(char* data, std::size_t, std::size_t n, void* self);
  std::string* keptHeader(std::string_view line);
  static std::size_t onData(char* data, std::size_t, std::size_t n, void* self);
  static CURLcode onTlsStart(CURL*, void*, void* self);
  static int onConnectionReady(void* self, char*, char*, int, int);
  void setOptions(const HopRequest& request);
  bool handshakeTooLong() const;
  void waitForChange(std::unique_lock<std::mutex>& lock);
  void resume();
  Error connectError(CURLcode rc) const;
  ErrorKind connectKind(CURLcode rc) const;
  bool handshakeBrokenOff() const;
  Error bodyError(CURLcode rc) const;
  std::string detail() const { return failure_.empty() ? "" : lowerFirst(failure_); }

  const Clock::time_point deadline_;
  const Url url_;
  const std::optional<Url> proxy_;
  CURL* easy_ = nullptr;
  bool added_ = false;  // set and read on the loop's thread
  curl_slist* headers_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};  // libcurl's, on the loop's thread

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> tlsStarted_;
  bool connectionReady_ = false;
  bool headersDone_ = false;
  HopResponse response_;
  bool seenEncoding_ = false;
  bool seenLength_ = false;
  std::string pending_;
  std::size_t pendingPos_ = 0;
  bool paused_ = false;
  bool finished_ = false;
  // What libcurl said when the transfer ended.
  CURLcode result_ = CURLE_OK;
  std::string failure_;  // its error text
  long osError_ = 0;
  long proxyCode_ = 0;
};

void CurlTransfer::setOptions(const HopRequest& request) {
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, static_cast<CurlDone*>(this));
  std::string wire = wireUrl(request.URL);
  curl_easy_setopt(easy_, CURLOPT_URL, wire.c_str());
  curl_easy_setopt(easy_, CURLOPT_SHARE, sharedCaches());
  curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(
      easy_, CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT));
  // libcurl does not look at these by itself; OpenSSL-based tools do.
  if (std::string f = envValue("SSL_CERT_FILE"); !f.empty()) {
    curl_easy_setopt(easy_, CURLOPT_CAINFO, f.c_str());
  }
  if (std::string d = envValue("SSL_CERT_DIR"); !d.empty()) {
    curl_easy_setopt(easy_, CURLOPT_CAPATH, d.c_str());
  }
  // The client has chosen the proxy; "" also stops libcurl reading the
  // environment with rules of its own.
  std::string proxy = request.Proxy ? formatUrl(*request.Proxy) : std::string();
  curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // We decode gzip ourselves, the same way on every platform.
  curl_easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy_, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  if (request.StallLimit) {
    // libcurl counts in whole seconds; a limit under one second is one.
    const long seconds = std::max<long>(
        1, static_cast<long>(std::chrono::ceil<std::chrono::seconds>(*request.StallLimit).count()));
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, seconds);
  }
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                   std::min<long>(msLeft(deadline_), kConnectTimeout.count() * 1000));
  curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &CurlTransfer::onTlsStart);
  curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
  curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &CurlTransfer::onConnectionReady);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::onData);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);

  auto add = [this](const std::string& line) {
    headers_ = curl_slist_append(headers_, line.c_str());
  };
  add("Accept:");  // drop libcurl's default: only our own headers go out
  add("Accept-Encoding: gzip");
  if (!request.Referer.empty()) add("Referer: " + request.Referer);
  if (!request.Authorization.empty()) add("Authorization: " + request.Authorization);
  if (!request.Range.empty()) add("Range: " + request.Range);
  if (!request.IfRange.empty()) add("If-Range: " + request.IfRange);
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
}

Status CurlTransfer::start(const HopRequest& request) {
  (void)sharedCaches();  // libcurl's global set-up, before its first handle
  easy_ = curl_easy_init();
  if (!easy_) return fail("cannot start libcurl");
  setOptions(request);
  bool added = false;
  runOnCurlLoop([&](CURLM* multi) {
    added_ = added = curl_multi_add_handle(multi, easy_) == CURLM_OK;
  });
  if (!added) return fail("cannot start libcurl");
  return {};
}

// The callbacks run inside libcurl's C code, which an exception must not
// cross: running out of memory there ends the transfer (a short count is a
// write error to libcurl) instead.
std::size_t CurlTransfer::onHeader(char* data, std::size_t, std::size_t n, void* p) try {
  auto* self = static_cast<CurlTransfer*>(p);
  std::string_view line(data, n);
  long code = 0;
  const bool end = line == "\r\n" || line == "\n";
  if (end) curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
  std::lock_guard lock(self->mutex_);
  if (line.starts_with("HTTP/")) {
    // A new answer (after a 1xx one): forget what the last one said.
    self->response_ = HopResponse{};
    self->seenEncoding_ = self->seenLength_ = false;
  } else if (end) {
    if (code >= 200) {
      self->response_.Status = static_cast<int>(code);
      self->headersDone_ = true;
      self->changed_.notify_all();
    }
  } else if (headerIs(line, "location")) {
    // A header given twice counts by its first value, as WinHTTP takes it.
    if (!self->response_.Location) self->response_.Location = trim(line.substr(9));
  } else if (std::string* kept = self->keptHeader(line)) {
    if (kept->empty()) *kept = trim(line.substr(line.find(':') + 1));
  } else if (headerIs(line, "content-encoding")) {
    if (std::exchange(self->seenEncoding_, true)) return n;
    self->response_.ContentEncoding = trim(line.substr(17));
  } else if (headerIs(line, "content-length")) {
    if (std::exchange(self->seenLength_, true)) return n;
    std::string v = trim(line.substr(15));
    char* endOfNumber = nullptr;
    unsigned long long length = std::strtoull(v.c_str(), &endOfNumber, 10);
    if (!v.empty() && endOfNumber && *endOfNumber == '\0') self->response_.ContentLength = length;
  }
  return n;
} catch (const std::bad_alloc&) {
  return 0;
}

std::size_t CurlTransfer::onData(char* data, std::size_t, std::size_t n, void* p) try {
  auto* self = static_cast<CurlTransfer*>(p);
  std::lock_guard lock(self->mutex_);
  std::string& pending = self->pending_;
  std::size_t& pos = self->pendingPos_;
  if (pending.size() - pos >= kPendingLimit) {
    self->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;  // libcurl hands the same bytes again later
  }
  if (pos == pending.size()) {
    pending.clear();
    pos = 0;
  } else if (pos >= kPendingLimit) {
    pending.erase(0, pos);
    pos = 0;
  }
  pending.append(data, n);
  self->changed_.notify_all();
  return n;
} catch (const std::bad_alloc&) {
  return 0;
}

// The response's field for a header the client reads as text, if `line`
// is one; a header given twice counts by its first value.
std::string* CurlTransfer::keptHeader(std::string_view line) {
  if (headerIs(line, "retry-after")) return &response_.RetryAfter;
  if (headerIs(line, "accept-ranges")) return &response_.AcceptRanges;
  if (headerIs(line, "etag")) return &response_.ETag;
  if (headerIs(line, "last-modified")) return &response_.LastModified;
  if (headerIs(line, "content-range")) return &response_.ContentRange;
  return nullptr;
}

void CurlTransfer::onDone(CURLcode result) {
  long os = 0;
  long proxyCode = 0;
  curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os);
  curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &proxyCode);
  std::lock_guard lock(mutex_);
  finished_ = true;
  result_ = result;
  failure_ = errbuf_;
  osError_ = os;
  proxyCode_ = proxyCode;
  changed_.notify_all();
}

// Waits for the loop's next word on this transfer, at most until the
// deadline, the handshake's limit or a second (to look at the interrupt).
void CurlTransfer::waitForChange(std::unique_lock<std::mutex>& lock) {
  Clock::time_point until = std::min(deadline_, Clock::now() + kWakeAtLeast);
  if (tlsStarted_ && !connectionReady_) until = std::min(until, *tlsStarted_ + kTlsHandshakeTimeout);
  changed_.wait_until(lock, until);
}

// A transfer paused for a reader that fell behind goes on; on the loop,
// where the step runs before the transfer can be taken out.
void CurlTransfer::resume() {
  CURL* easy = easy_;
  postToCurlLoop([easy](CURLM*) { curl_easy_pause(easy, CURLPAUSE_CONT); });
}

// libcurl's connect timeout covers the TCP connection and the TLS
// handshake together; the handshake's own limit is watched here, from the
// moment the TLS context is made (after connecting, or after the proxy's
// tunnel) to the moment the request can go (reused connections skip both).
bool CurlTransfer::handshakeTooLong() const {
  return tlsStarted_ && !connectionReady_ && Clock::now() - *tlsStarted_ >= kTlsHandshakeTimeout;
}

CURLcode CurlTransfer::onTlsStart(CURL*, void*, void* p) {
  auto* self = static_cast<CurlTransfer*>(p);
  std::lock_guard lock(self->mutex_);
  self->tlsStarted_ = Clock::now();
  self->changed_.notify_all();
  return CURLE_OK;
}

int CurlTransfer::onConnectionReady(void* p, char*, char*, int, int) {
  auto* self = static_cast<CurlTransfer*>(p);
  std::lock_guard lock(self->mutex_);
  self->connectionReady_ = true;
  return CURL_PREREQFUNC_OK;
}

Status CurlTransfer::awaitHeaders() {
  std::unique_lock lock(mutex_);
  while (!headersDone_ && !finished_) {
    if (gCancelled) return fail(kCancelled);
    if (Clock::now() >= deadline_) return fail(Error(kHeadersTimeout, ErrorKind::Transient));
    if (handshakeTooLong()) return fail(Error("tls: handshake timed out", ErrorKind::Transient));
    waitForChange(lock);
  }
  if (!headersDone_) {
    if (result_ == CURLE_OK) return fail("malformed HTTP response");
    Error error = connectError(result_);
    error.setKind(connectKind(result_));
    return fail(std::move(error));
  }
  return {};
}

Result<std::size_t> CurlTransfer::read(char* buffer, std::size_t size) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (pendingPos_ < pending_.size()) {
      std::size_t n = std::min(size, pending_.size() - pendingPos_);
      std::memcpy(buffer, pending_.data() + pendingPos_, n);
      pendingPos_ += n;
      return n;
    }
    if (finished_) {
      if (result_ == CURLE_OK) return 0;
      Error error = bodyError(result_);
      if (isTransientCode(result_)) error.setKind(ErrorKind::Transient);
      return fail(std::move(error));
    }
    if (Clock::now() >= deadline_) return fail(Error(kBodyTimeout, ErrorKind::Transient));
    if (gCancelled) return fail(kCancelled);
    if (std::exchange(paused_, false)) {
      lock.unlock();
      resume();
      lock.lock();
      continue;
    }
    waitForChange(lock);
  }
}

Error CurlTransfer::connectError(CURLcode rc) const {
  std::string hostPort = url_.Host + ":" + url_.portOrDefault();
  std::string proxyHostPort = proxy_ ? proxy_->Host + ":" + proxy_->portOrDefault() : "";
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return Error("lookup " + url_.hostname() + ": no such host");
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error("proxyconnect: lookup " + (proxy_ ? proxy_->hostname() : "") + ": no such host");
    case CURLE_COULDNT_CONNECT: {
      std::string why = osError_ ? lowerFirst(errnoMessage(static_cast<int>(osError_))) : detail();
      if (proxy_) return Error("proxyconnect " + proxyHostPort + ": " + why);
      return Error("connect " + hostPort + ": " + why);
    }
    case CURLE_OPERATION_TIMEDOUT:
      if (Clock::now() >= deadline_) return Error(kHeadersTimeout);
      if (connectionReady_) return Error(kStalled);
      return Error("connect " + hostPort + ": timed out");
    case CURLE_PEER_FAILED_VERIFICATION: {
      std::string why = failure_;
      if (why.starts_with("SSL certificate problem: ")) why.erase(0, 25);
      return Error("tls: certificate verification failed: " + lowerFirst(why));
    }
    case CURLE_SSL_CONNECT_ERROR:
      return Error("tls: handshake failed: " + detail());
    case CURLE_GOT_NOTHING:
      return Error("connection closed before an answer arrived");
    default:
      return Error(!failure_.empty() ? detail() : lowerFirst(curl_easy_strerror(rc)));
  }
}

// A handshake that the network or the peer broke off (a reset, the
// connection closed mid-way), not one that failed on its own terms (a
// protocol the server does not speak; a certificate fails with another code).
bool CurlTransfer::handshakeBrokenOff() const {
  const long os = osError_;
  if (os == ECONNRESET || os == ECONNABORTED || os == EPIPE) return true;
  std::string_view why = failure_;
  return why.find("SSL_ERROR_SYSCALL") != std::string_view::npos ||
         why.find("unexpected eof") != std::string_view::npos ||
         why.find("Connection reset") != std::string_view::npos;
}

// A server or a limiter in front of it that refuses or resets connections
// pushes back (Busy); a proxy that asks for a password cannot be passed by
// trying again.
ErrorKind CurlTransfer::connectKind(CURLcode rc) const {
  if (proxyCode_ == 407) return ErrorKind::ProxyAuth;
  if (rc == CURLE_PEER_FAILED_VERIFICATION) return ErrorKind::Certificate;
  const bool pushedBack = osError_ == ECONNREFUSED || osError_ == ECONNRESET;
  if (rc == CURLE_SSL_CONNECT_ERROR) {
    if (!handshakeBrokenOff()) return ErrorKind::Other;
    return pushedBack ? ErrorKind::Busy : ErrorKind::Transient;
  }
  if (!isTransientCode(rc)) return ErrorKind::Other;
  return pushedBack && !proxy_ ? ErrorKind::Busy : ErrorKind::Transient;
}

Error CurlTransfer::bodyError(CURLcode rc) const {
  switch (rc) {
    case CURLE_PARTIAL_FILE:
      return Error(kUnexpectedEof);
    case CURLE_OPERATION_TIMEDOUT:
      return Error(Clock::now() >= deadline_ ? kBodyTimeout : kStalled);
    default:
      return Error("read: " + (!failure_.empty() ? detail() : lowerFirst(curl_easy_strerror(rc))));
  }
}

class CurlTransport final : public HttpTransport {
 public:
  Result<HopResponse> roundTrip(const HopRequest& request) override {
    auto transfer = std::make_unique<CurlTransfer>(request);
    if (auto ok = transfer->start(request); !ok) return fail(ok.error());
    if (auto ok = transfer->awaitHeaders(); !ok) return fail(ok.error());
    HopResponse response = transfer->takeResponse();
    response.Body = std::move(transfer);
    return response;
  }
};

}  // namespace

HttpTransport& defaultTransport() {
  static CurlTransport transport;
  return transport;
}

// Each waiting thread notices within the second its wait lasts.
void cancelTransfers() { gCancelled = true; }

ProxyEnv processProxyEnv() {
  return proxyEnvFrom([](const char* name) { return envValue(name); });
}

}  // namespace pw
