// Private to the WinHTTP transport's files (http_transport_windows.cpp and
// winhttp_tls_windows.cpp): the handles and settings they share. Never
// include this from a portable header.
#pragma once
#ifndef _WIN32
#error "winhttp_windows.h is for Windows sources only"
#endif

#include "platform/win32.h"  // first: winhttp.h needs the Windows types

#include <winhttp.h>

#include <string>
#include <utility>

#include "net/http_transport.h"
#include "net/winhttp_async_windows.h"
#include "util/error.h"

namespace pw::win {

/// Owns a WinHTTP handle; closes it on destruction.
class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET h) : h_(h) {}
  InternetHandle(InternetHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() { reset(); }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_) WinHttpCloseHandle(h_);
    h_ = nullptr;
  }
  /// Gives the handle up without closing it.
  HINTERNET release() { return std::exchange(h_, nullptr); }

 private:
  HINTERNET h_ = nullptr;
};

/// A new asynchronous session whose requests go through AsyncRequest: TLS
/// 1.2 or 1.3, HTTP/2 where the server offers it, through the proxy
/// `proxy` ("host:port"), or direct when it is empty. Null on failure
/// (GetLastError() tells why).
HINTERNET openSession(const std::wstring& proxy);

/// The milliseconds until `deadline`, at least 1.
DWORD msLeft(Clock::time_point deadline);

/// The proxy of `request` as openSession() takes it.
std::wstring proxyName(const HopRequest& request);

/// The connection and request handles of one request, made for
/// `request`'s server with `verb` and `target`: no cookies, no redirects of
/// WinHTTP's own, the proxy's credentials, and timeouts within the
/// request's deadline. Fails with the WinHTTP error code.
struct OpenedRequest {
  InternetHandle Connect;
  AsyncRequest Request;      // closed before Connect
  DWORD ConnectLimitMs = 0;  // the connect timeout that was set
};
[[nodiscard]] std::expected<OpenedRequest, DWORD> openRequest(HINTERNET session,
                                                              const HopRequest& request,
                                                              const wchar_t* verb,
                                                              const std::wstring& target);

/// The cause of a WinHTTP or Winsock error code as the client shows it.
std::string describe(DWORD code);

/// True for the codes of a failed secure connection, among them every
/// failed certificate check and the TLS layer's own statuses (SEC_E_*),
/// which Wine's WinHTTP passes on where Windows says
/// ERROR_WINHTTP_SECURE_CHANNEL_ERROR.
bool isSecureFailure(DWORD code);

/// The error for a secure failure `code` of `request`: the certificate's
/// problem when one can be named (from `flags`, AsyncRequest::secureFlags(),
/// else from a second handshake that only reads the server's certificate
/// and checks it against the trusted roots), with ErrorKind::Certificate;
/// otherwise the code's own text: a failed check stays the certificate's
/// (ErrorKind::Certificate), a failed channel is the connection's, which
/// another try may get through (ErrorKind::Transient).
Error secureFailure(const HopRequest& request, DWORD code, DWORD flags);

}  // namespace pw::win
