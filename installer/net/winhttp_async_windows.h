// Private to the WinHTTP transport's files: the steps of one request on an
// asynchronous session. A synchronous WinHTTP call cannot be ended from
// another thread (closing its handle is promised to end only an
// asynchronous request, and Wine's WinHTTP goes on reading even then), so
// every blocking step is a wait of the calling thread instead, which a time
// limit or an interrupt ends at once; the call itself may finish later
// inside WinHTTP.
#pragma once
#ifndef _WIN32
#error "winhttp_async_windows.h is for Windows sources only"
#endif

#include "platform/win32.h"  // first: winhttp.h needs the Windows types

#include <winhttp.h>

#include <string>

namespace pw::win {

struct AsyncCompletion;  // one request's step as it completes

/// The code of a step ended by cancelAll().
inline constexpr DWORD kCancelledCode = ERROR_WINHTTP_OPERATION_CANCELLED;

/// Sends the completions of the requests of `session`, opened with
/// WINHTTP_FLAG_ASYNC, to their AsyncRequest. False on failure
/// (GetLastError() tells why).
bool listen(HINTERNET session);

/// Ends every step of every AsyncRequest now waiting, and every one started
/// later, on any thread: for an interrupt.
void cancelAll();

/// A request handle of a listened-to session. Each step starts a WinHTTP
/// call and waits for its completion, its time limit or cancelAll(),
/// whichever comes first, and returns ERROR_SUCCESS or the code of the
/// failure: WinHTTP's own, ERROR_WINHTTP_TIMEOUT when the limit passed
/// first, kCancelledCode after cancelAll(). A step that did not complete
/// closes the handle (the call may still be under way inside WinHTTP);
/// after any failure every further step fails with the same code.
class AsyncRequest {
 public:
  AsyncRequest() = default;
  /// Takes `request`, fresh from WinHttpOpenRequest. When it cannot be
  /// followed the handle is closed and this stays empty.
  explicit AsyncRequest(HINTERNET request);
  AsyncRequest(AsyncRequest&& other) noexcept;
  AsyncRequest& operator=(AsyncRequest&& other) noexcept;
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;
  ~AsyncRequest() { close(); }

  /// Null once closed.
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  /// WinHttpSendRequest with `headers` ("" for none), no body.
  [[nodiscard]] DWORD send(const std::wstring& headers, DWORD limitMs);
  /// WinHttpReceiveResponse: the answer's headers.
  [[nodiscard]] DWORD receive(DWORD limitMs);
  /// WinHttpQueryDataAvailable: `bytes` is what can now be read without
  /// waiting, 0 at the end of the body.
  [[nodiscard]] DWORD queryAvailable(DWORD limitMs, DWORD& bytes);
  /// WinHttpReadData of up to `size` bytes into `buffer`; `got` is 0 at the
  /// end of the body. `buffer` is written only before this returns.
  [[nodiscard]] DWORD read(char* buffer, DWORD size, DWORD limitMs, DWORD& got);

  /// The WINHTTP_CALLBACK_STATUS_FLAG_* bits of a failed certificate check
  /// reported while sending (real Windows reports them so; Wine never
  /// does); 0 once closed.
  DWORD secureFlags() const;

  /// Closes the handle; the rest of it goes when WinHTTP lets it go.
  void close();

 private:
  template <class Start>
  DWORD step(DWORD limitMs, Start start);
  DWORD abandon(DWORD code);

  HINTERNET handle_ = nullptr;
  AsyncCompletion* completion_ = nullptr;  // freed by the callback as the handle closes
  DWORD failed_ = ERROR_SUCCESS;
};

}  // namespace pw::win
