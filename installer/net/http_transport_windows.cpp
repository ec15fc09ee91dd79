// The WinHTTP transport: requests on one process-wide asynchronous session
// (per proxy), which keeps the pool of keep-alive connections; every step
// waits through AsyncRequest, so that cancelTransfers() ends it. Redirects,
// cookies, automatic proxies and decompression of WinHTTP's own are all
// turned off: the client above decides those the same way on every
// platform.
#include "net/winhttp_windows.h"  // first: the Windows headers

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "net/http_transport.h"

namespace pw {
namespace {
constexpr const wchar_t* kUserAgent = L"Pakwright/1.1";
}  // namespace

namespace win {

HINTERNET openSession(const std::wstring& proxy) {
  // Wine ignores a proxy set on a request handle: the proxy is the
  // session's, and each proxy (or none) gets a session of its own.
  const DWORD async = WINHTTP_FLAG_ASYNC;
  HINTERNET h = proxy.empty() ? WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, async)
                              : WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                            proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, async);
  if (!h) return h;
  if (!listen(h)) {
    DWORD code = GetLastError();
    WinHttpCloseHandle(h);
    SetLastError(code);
    return nullptr;
  }
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    // Systems without TLS 1.3 in WinHTTP refuse the flag: 1.2 alone then.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;  // unknown before Windows 10 1607: ignored
  WinHttpSetOption(h, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
  return h;
}

DWORD msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<DWORD>(std::max<long long>(1, left.count()));
}

std::wstring proxyName(const HopRequest& request) {
  return request.Proxy ? widen(request.Proxy->Host + ":" + request.Proxy->portOrDefault()) : L"";
}

}  // namespace win

namespace {

using win::AsyncRequest;
using win::describe;
using win::InternetHandle;
using win::msLeft;

// The process-wide sessions, which keep the keep-alive connections; they
// live until the process ends.
HINTERNET session(const std::wstring& proxy) {
  static std::mutex lock;
  static std::map<std::wstring, HINTERNET> sessions;
  std::lock_guard<std::mutex> guard(lock);
  HINTERNET& h = sessions[proxy];
  if (!h) h = win::openSession(proxy);
  return h;
}

// How long one wait for data may take: until the deadline, and no longer
// than the stall limit when there is one.
DWORD receiveLimit(Clock::time_point deadline, std::optional<std::chrono::milliseconds> stall) {
  DWORD left = msLeft(deadline);
  if (stall)
    left = std::min<DWORD>(left, static_cast<DWORD>(std::max<long long>(1, stall->count())));
  return left;
}

bool isTimeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

// The failures that another try may not meet: the network's and the
// server's connection, not the request's or the certificate's.
bool isTransientCode(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNREFUSED:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return true;
    default:
      return false;
  }
}

// FormatMessageW knows these only where winhttp.dll carries its messages
// (not under Wine), so the player would see an empty cause: our own texts.
const char* winhttpText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_INTERNAL_ERROR:
      return "internal error in WinHTTP";
    case ERROR_WINHTTP_INVALID_URL:
      return "the address is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the address's scheme is not supported";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "no such host";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the operation was cancelled";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "connection failed";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset or closed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server sent an invalid response";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "tls: certificate verification failed";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "tls: secure connection failed";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "tls: certificate signed by an unknown authority";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "tls: certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "tls: certificate is not valid for this host";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return "tls: certificate is invalid";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "tls: certificate has been revoked";
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return "tls: revocation of the certificate could not be checked";
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return "tls: certificate is not for server use";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "tls: the server asks for a client certificate";
    case ERROR_WINHTTP_HEADER_NOT_FOUND:
      return "header not found";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "out of memory";
    case WSAETIMEDOUT:
      return "timed out";
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAECONNRESET:
      return "connection reset by peer";
    case WSAECONNABORTED:
      return "connection aborted";
    default:
      return nullptr;
  }
}

class WinHttpBody final : public HttpBody {
 public:
  WinHttpBody(InternetHandle connect, AsyncRequest request, const HopRequest& hop)
      : connect_(std::move(connect)),
        request_(std::move(request)),
        deadline_(hop.Deadline),
        stallLimit_(hop.StallLimit) {}

  ~WinHttpBody() override {
    request_.close();  // the request before its connection
    connect_.reset();
  }

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (ended_ || size == 0) return 0;
    if (available_ == 0) {
      // Waiting for data without reading it: a receive timeout during
      // WinHttpReadData itself loses bytes already received.
      DWORD timeout = receiveLimit(deadline_, stallLimit_);
      WinHttpSetOption(request_.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
      DWORD available = 0;
      if (DWORD code = request_.queryAvailable(timeout, available)) return fail(readError(code));
      if (available == 0) {
        ended_ = true;
        return 0;
      }
      available_ = available;
    }
    // A read goes through a buffer of the request's own: 1 MiB at most.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>({size, available_, 1u << 20}));
    DWORD got = 0;
    if (DWORD code = request_.read(buffer, want, receiveLimit(deadline_, stallLimit_), got)) {
      return fail(readError(code));
    }
    if (got == 0) {
      ended_ = true;
      return 0;
    }
    available_ -= got;
    return got;
  }

 private:
  // Whatever breaks the body while it is read (a timeout, a hang-up, the
  // network) is the connection's: worth another try.
  Error readError(DWORD code) const {
    if (code == win::kCancelledCode) return Error(kCancelled);
    if (Clock::now() + std::chrono::milliseconds(50) >= deadline_) {
      return Error(kBodyTimeout, ErrorKind::Transient);
    }
    if (isTimeout(code)) return Error(stallLimit_ ? kStalled : kBodyTimeout, ErrorKind::Transient);
    // The server hung up before the announced end of the body.
    if (code == ERROR_WINHTTP_CONNECTION_ERROR || code == WSAECONNRESET ||
        code == WSAECONNABORTED) {
      return Error(kUnexpectedEof, ErrorKind::Transient);
    }
    return Error("read: " + describe(code), ErrorKind::Transient);
  }

  InternetHandle connect_;
  AsyncRequest request_;
  Clock::time_point deadline_;
  std::optional<std::chrono::milliseconds> stallLimit_;
  std::size_t available_ = 0;
  bool ended_ = false;
};

std::optional<std::wstring> queryHeader(HINTERNET request, DWORD which) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &bytes, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(bytes / sizeof(wchar_t));
  return value;
}

// What a failed WinHTTP call of `request` means for the client.
Error describeFailure(const HopRequest& request, DWORD code) {
  // Whatever WinHTTP reports once the time is up (Wine says "invalid
  // response" for a server that never answered), the cause is the limit.
  if (Clock::now() + std::chrono::milliseconds(50) >= request.Deadline) {
    return Error(kHeadersTimeout);
  }
  const Url& url = request.URL;
  std::string hostPort = url.Host + ":" + url.portOrDefault();
  if (isTimeout(code)) return Error("connect " + hostPort + ": timed out");
  if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED) {
    if (request.Proxy) {
      return Error("proxyconnect: lookup " + request.Proxy->hostname() + ": no such host");
    }
    return Error("lookup " + url.hostname() + ": no such host");
  }
  if (code == ERROR_WINHTTP_CANNOT_CONNECT || code == WSAECONNREFUSED) {
    if (request.Proxy) {
      return Error("proxyconnect " + request.Proxy->Host + ":" + request.Proxy->portOrDefault() +
                   ": " + describe(code));
    }
    return Error("connect " + hostPort + ": " + describe(code));
  }
  return Error(describe(code));
}

Error requestFailure(const HopRequest& request, DWORD code) {
  Error error = describeFailure(request, code);
  bool timedOut = error.text() == kHeadersTimeout;
  if (timedOut || isTransientCode(code)) error.setKind(ErrorKind::Transient);
  // A server (or a limiter in front of it) that refuses or resets
  // connections pushes back.
  const bool pushedBack =
      code == ERROR_WINHTTP_CANNOT_CONNECT || code == WSAECONNREFUSED || code == WSAECONNRESET;
  if (!timedOut && pushedBack && !request.Proxy) error.setKind(ErrorKind::Busy);
  return error;
}

// Sends the request and waits for the answer's headers. A secure failure
// is looked into for its cause.
Status send(win::OpenedRequest& opened, const HopRequest& request) {
  AsyncRequest& req = opened.Request;
  std::wstring headers = L"Accept-Encoding: gzip\r\n";
  if (!request.Referer.empty()) headers += L"Referer: " + win::widen(request.Referer) + L"\r\n";
  if (!request.Authorization.empty()) {
    headers += L"Authorization: " + win::widen(request.Authorization) + L"\r\n";
  }
  if (!request.Range.empty()) headers += L"Range: " + win::widen(request.Range) + L"\r\n";
  if (!request.IfRange.empty()) headers += L"If-Range: " + win::widen(request.IfRange) + L"\r\n";
  bool secure = request.URL.Scheme == "https";
  auto sendStart = Clock::now();
  // WinHTTP's own limits of the connection and the handshake come first;
  // the wait's is the deadline.
  DWORD code = req.send(headers, msLeft(request.Deadline));
  if (code == win::kCancelledCode) return fail(Error(kCancelled));
  if (code != ERROR_SUCCESS) {
    bool timeLeft = Clock::now() + std::chrono::milliseconds(50) < request.Deadline;
    // A timeout after the handshake limit but before the connect limit
    // can only be the handshake's.
    auto spent = Clock::now() - sendStart + std::chrono::milliseconds(100);
    bool handshakeLimitPassed =
        spent >= kTlsHandshakeTimeout && spent < std::chrono::milliseconds(opened.ConnectLimitMs);
    if (secure && isTimeout(code) && handshakeLimitPassed && timeLeft) {
      return fail(Error("tls: handshake timed out", ErrorKind::Transient));
    }
    if (secure && timeLeft && win::isSecureFailure(code)) {
      return fail(win::secureFailure(request, code, req.secureFlags()));
    }
    return fail(requestFailure(request, code));
  }
  DWORD left = receiveLimit(request.Deadline, request.StallLimit);
  WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
  code = req.receive(left);
  if (code == win::kCancelledCode) return fail(Error(kCancelled));
  if (code != ERROR_SUCCESS) return fail(requestFailure(request, code));
  return {};
}

// The answer's status and the headers the client reads; the body stays
// with the handles.
Result<HopResponse> answer(win::OpenedRequest opened, const HopRequest& request) {
  HINTERNET req = opened.Request.get();
  HopResponse out;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(requestFailure(request, GetLastError()));
  }
  out.Status = static_cast<int>(status);
  if (auto v = queryHeader(req, WINHTTP_QUERY_LOCATION)) out.Location = win::narrow(*v);
  if (auto v = queryHeader(req, WINHTTP_QUERY_CONTENT_ENCODING)) {
    out.ContentEncoding = win::narrow(*v);
  }
  auto text = [req](DWORD which) { return win::narrow(queryHeader(req, which).value_or(L"")); };
  out.RetryAfter = text(WINHTTP_QUERY_RETRY_AFTER);
  out.AcceptRanges = text(WINHTTP_QUERY_ACCEPT_RANGES);
  out.ETag = text(WINHTTP_QUERY_ETAG);
  out.LastModified = text(WINHTTP_QUERY_LAST_MODIFIED);
  out.ContentRange = text(WINHTTP_QUERY_CONTENT_RANGE);
  if (auto v = queryHeader(req, WINHTTP_QUERY_CONTENT_LENGTH)) {
    wchar_t* end = nullptr;
    unsigned long long n = std::wcstoull(v->c_str(), &end, 10);
    if (!v->empty() && end && *end == L'\0') out.ContentLength = n;
  }
  out.Body =
      std::make_unique<WinHttpBody>(std::move(opened.Connect), std::move(opened.Request), request);
  return out;
}

class WinHttpTransport final : public HttpTransport {
 public:
  Result<HopResponse> roundTrip(const HopRequest& request) override {
    if (request.Proxy && request.Proxy->Scheme != "http") {
      return fail("unsupported proxy scheme \"" + request.Proxy->Scheme + "\"");
    }
    unsigned long port = std::strtoul(request.URL.portOrDefault().c_str(), nullptr, 10);
    if (port == 0 || port > 65535) {
      return fail("invalid port \":" + request.URL.Port + "\" after host");
    }
    HINTERNET s = session(win::proxyName(request));
    if (!s) return fail(requestFailure(request, GetLastError()));
    auto opened = win::openRequest(s, request, L"GET", win::widen(wireTarget(request.URL)));
    if (!opened) return fail(requestFailure(request, opened.error()));
    // A failed request's handles close here; an answer's go with its body.
    if (Status sent = send(*opened, request); !sent) return fail(std::move(sent.error()));
    return answer(std::move(*opened), request);
  }
};

void setProxyCredentials(HINTERNET req, const Url& proxy) {
  if (!proxy.HasUser) return;
  std::wstring user = win::widen(percentDecode(proxy.User));
  std::wstring password = win::widen(percentDecode(proxy.Password));
  WinHttpSetOption(req, WINHTTP_OPTION_PROXY_USERNAME, user.data(),
                   static_cast<DWORD>(user.size()));
  WinHttpSetOption(req, WINHTTP_OPTION_PROXY_PASSWORD, password.data(),
                   static_cast<DWORD>(password.size()));
}

}  // namespace

namespace win {

std::string describe(DWORD code) {
  if (const char* text = winhttpText(code)) return text;
  return errorMessage(code);
}

std::expected<OpenedRequest, DWORD> openRequest(HINTERNET session, const HopRequest& request,
                                                const wchar_t* verb, const std::wstring& target) {
  const Url& url = request.URL;
  auto port = static_cast<INTERNET_PORT>(std::strtoul(url.portOrDefault().c_str(), nullptr, 10));
  OpenedRequest opened;
  opened.Connect = InternetHandle(WinHttpConnect(session, widen(url.hostname()).c_str(), port, 0));
  if (!opened.Connect) return std::unexpected(GetLastError());
  bool secure = url.Scheme == "https";
  HINTERNET opening =
      WinHttpOpenRequest(opened.Connect.get(), verb, target.c_str(),
                         /*pwszVersion=*/nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                         secure ? WINHTTP_FLAG_SECURE : 0);
  if (!opening) return std::unexpected(GetLastError());
  opened.Request = AsyncRequest(opening);
  if (!opened.Request) return std::unexpected(GetLastError());
  HINTERNET req = opened.Request.get();

  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  if (request.Proxy) setProxyCredentials(req, *request.Proxy);

  DWORD left = msLeft(request.Deadline);
  opened.ConnectLimitMs = std::min<DWORD>(left, kConnectTimeout.count() * 1000);
  // The TLS handshake happens inside WinHttpSendRequest, whose reads the
  // receive timeout bounds: the handshake limit while sending, the
  // overall one afterwards.
  DWORD handshakeLimit = std::min<DWORD>(left, kTlsHandshakeTimeout.count() * 1000);
  WinHttpSetTimeouts(req, static_cast<int>(left), static_cast<int>(opened.ConnectLimitMs),
                     static_cast<int>(left), static_cast<int>(handshakeLimit));
  // The wait for the answer's headers has a limit of its own (Wine's
  // default never ends).
  WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &left, sizeof left);
  return opened;
}

}  // namespace win

HttpTransport& defaultTransport() {
  static WinHttpTransport transport;
  return transport;
}

void cancelTransfers() { win::cancelAll(); }

ProxyEnv processProxyEnv() {
  return proxyEnvFrom([](const char* name) { return win::environmentVariable(name).value_or(""); });
}

}  // namespace pw
