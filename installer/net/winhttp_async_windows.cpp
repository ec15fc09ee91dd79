// The completion of each step arrives on one of WinHTTP's threads through
// the session's status callback, which hands it to the request's
// AsyncCompletion and wakes the thread waiting for it. An AsyncCompletion
// belongs to its handle: WinHTTP may still report on a closed handle until
// WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING, so only that frees it.
#include "net/winhttp_async_windows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

namespace pw::win {
namespace {

// Set once, never reset: the process ends soon after an interrupt.
HANDLE cancelEvent() {
  static const HANDLE event = CreateEventW(nullptr, /*bManualReset=*/TRUE, FALSE, nullptr);
  return event;
}

bool cancelled() { return WaitForSingleObject(cancelEvent(), 0) == WAIT_OBJECT_0; }

}  // namespace

struct AsyncCompletion {
  HANDLE Done = CreateEventW(nullptr, /*bManualReset=*/TRUE, FALSE, nullptr);
  DWORD Error = ERROR_SUCCESS;
  DWORD Bytes = 0;
  std::atomic<DWORD> SecureFlags{0};
  std::wstring Headers;
  // Reads land here, not in the caller's buffer, which may be gone by the
  // time a read abandoned by its caller completes.
  std::vector<char> Buffer;

  ~AsyncCompletion() {
    if (Done) CloseHandle(Done);
  }
  void finish(DWORD error, DWORD bytes) {
    Error = error;
    Bytes = bytes;
    SetEvent(Done);
  }
};

namespace {

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* done = reinterpret_cast<AsyncCompletion*>(context);
  if (done == nullptr) return;  // a session's or a connection's handle
  auto dword = [info, length] {
    return info != nullptr && length >= sizeof(DWORD) ? *static_cast<const DWORD*>(info) : 0;
  };
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      done->SecureFlags |= dword();
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      done->finish(ERROR_SUCCESS, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      done->finish(ERROR_SUCCESS, dword());
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      done->finish(ERROR_SUCCESS, length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      done->finish(result ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR, 0);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete done;
      break;
    default:
      break;
  }
}

}  // namespace

bool listen(HINTERNET session) {
  const DWORD wanted = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                       WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
  return WinHttpSetStatusCallback(session, onStatus, wanted, 0) != WINHTTP_INVALID_STATUS_CALLBACK;
}

void cancelAll() { SetEvent(cancelEvent()); }

AsyncRequest::AsyncRequest(HINTERNET request) {
  auto* done = new AsyncCompletion;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(done);
  if (!done->Done ||
      !WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    const DWORD code = done->Done ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    delete done;  // never known to WinHTTP
    WinHttpCloseHandle(request);
    SetLastError(code);
    return;
  }
  handle_ = request;
  completion_ = done;
}

AsyncRequest::AsyncRequest(AsyncRequest&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      completion_(std::exchange(other.completion_, nullptr)),
      failed_(other.failed_) {}

AsyncRequest& AsyncRequest::operator=(AsyncRequest&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    completion_ = std::exchange(other.completion_, nullptr);
    failed_ = other.failed_;
  }
  return *this;
}

void AsyncRequest::close() {
  completion_ = nullptr;  // the callback's from here on
  if (HINTERNET h = std::exchange(handle_, nullptr)) WinHttpCloseHandle(h);
}

DWORD AsyncRequest::secureFlags() const {
  return completion_ ? completion_->SecureFlags.load() : 0;
}

DWORD AsyncRequest::abandon(DWORD code) {
  close();
  return failed_ = code;
}

// `start` makes the call; the wait puts the interrupt first, so that a
// step completing at the same moment still ends as cancelled.
template <class Start>
DWORD AsyncRequest::step(DWORD limitMs, Start start) {
  if (failed_ != ERROR_SUCCESS) return failed_;
  if (!handle_) return failed_ = ERROR_INVALID_HANDLE;
  if (cancelled()) return abandon(kCancelledCode);
  ResetEvent(completion_->Done);
  if (!start()) return failed_ = GetLastError();
  HANDLE events[] = {cancelEvent(), completion_->Done};
  switch (WaitForMultipleObjects(2, events, /*bWaitAll=*/FALSE, limitMs)) {
    case WAIT_OBJECT_0 + 1:
      return failed_ = completion_->Error;
    case WAIT_OBJECT_0:
      return abandon(kCancelledCode);
    case WAIT_TIMEOUT:
      return abandon(ERROR_WINHTTP_TIMEOUT);
    default:
      return abandon(GetLastError());
  }
}

DWORD AsyncRequest::send(const std::wstring& headers, DWORD limitMs) {
  return step(limitMs, [this, &headers] {
    completion_->Headers = headers;  // kept until the call is done with them
    const std::wstring& kept = completion_->Headers;
    return WinHttpSendRequest(handle_, kept.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : kept.c_str(),
                              kept.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA,
                              0, 0, reinterpret_cast<DWORD_PTR>(completion_));
  });
}

DWORD AsyncRequest::receive(DWORD limitMs) {
  return step(limitMs, [this] { return WinHttpReceiveResponse(handle_, nullptr); });
}

DWORD AsyncRequest::queryAvailable(DWORD limitMs, DWORD& bytes) {
  DWORD code = step(limitMs, [this] { return WinHttpQueryDataAvailable(handle_, nullptr); });
  bytes = code == ERROR_SUCCESS ? completion_->Bytes : 0;
  return code;
}

DWORD AsyncRequest::read(char* buffer, DWORD size, DWORD limitMs, DWORD& got) {
  got = 0;
  DWORD code = step(limitMs, [this, size] {
    completion_->Buffer.resize(size);
    return WinHttpReadData(handle_, completion_->Buffer.data(), size, nullptr);
  });
  if (code != ERROR_SUCCESS) return code;
  got = std::min(completion_->Bytes, size);
  std::memcpy(buffer, completion_->Buffer.data(), got);
  return ERROR_SUCCESS;
}

}  // namespace pw::win
