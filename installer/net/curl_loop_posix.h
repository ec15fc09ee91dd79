// Private to the libcurl transport: the one thread that drives every
// transfer of the process, on one multi handle. With it the process has
// one pool of keep-alive connections, so a connection that one request
// ends with is the next request's to the same host, whichever thread makes
// it; a host that allows a client few connections sees the same few all
// along. (libcurl does not support one connection pool used by several
// threads at once: the pool has one owner.) libcurl's callbacks of every
// transfer run on that thread; the threads that asked wait for their own.
#pragma once
#ifdef _WIN32
#error "curl_loop_posix.h is for POSIX sources only"
#endif

#include <curl/curl.h>

#include <functional>

namespace pw {

/// What the loop tells a transfer when libcurl is done with it, on the
/// loop's thread. An easy handle given to the loop has its CURLOPT_PRIVATE
/// set to its CurlDone.
class CurlDone {
 public:
  virtual void onDone(CURLcode result) = 0;

 protected:
  ~CurlDone() = default;
};

/// Runs `step` on the loop's thread with the multi handle and waits until
/// it has run; false if the loop has stopped (the process is ending) and
/// `step` did not run.
bool runOnCurlLoop(const std::function<void(CURLM*)>& step);

/// Runs `step` there soon, without waiting. Steps run in the order given.
void postToCurlLoop(std::function<void(CURLM*)> step);

}  // namespace pw
