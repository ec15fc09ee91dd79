#include "net/curl_loop_posix.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace pw {
namespace {

class CurlLoop {
 public:
  CurlLoop() : multi_((curl_global_init(CURL_GLOBAL_DEFAULT), curl_multi_init())) {
    // One request per connection, as each transfer had when every thread
    // had a pool of its own; the pool holds what several hosts need.
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 32L);
    thread_ = std::thread([this] { loop(); });
  }

  // Runs at the process's end, before libcurl's and OpenSSL's own
  // clean-up (which were set up before this object): the pool's
  // connections are closed properly.
  ~CurlLoop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    ran_.notify_all();
    curl_multi_cleanup(multi_);
  }

  CurlLoop(const CurlLoop&) = delete;
  CurlLoop& operator=(const CurlLoop&) = delete;

  // The ticket of the step, or 0 when the loop has stopped.
  std::uint64_t post(std::function<void(CURLM*)> step) {
    std::uint64_t ticket = 0;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return 0;
      steps_.push_back(std::move(step));
      ticket = ++posted_;
    }
    curl_multi_wakeup(multi_);
    return ticket;
  }

  bool await(std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    ran_.wait(lock, [&] { return ranCount_ >= ticket || stopped_; });
    return ranCount_ >= ticket;
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      runSteps(lock);
      lock.unlock();
      int running = 0;
      curl_multi_perform(multi_, &running);
      tellDone();
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
      lock.lock();
    }
    stopped_ = true;
  }

  void runSteps(std::unique_lock<std::mutex>& lock) {
    if (steps_.empty()) return;
    while (!steps_.empty()) {
      auto step = std::move(steps_.front());
      steps_.pop_front();
      lock.unlock();
      step(multi_);
      lock.lock();
      ++ranCount_;
    }
    ran_.notify_all();
  }

  void tellDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      CurlDone* done = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &done);
      if (msg->msg == CURLMSG_DONE && done) done->onDone(msg->data.result);
    }
  }

  CURLM* multi_;
  std::mutex mutex_;
  std::condition_variable ran_;
  std::deque<std::function<void(CURLM*)>> steps_;
  std::uint64_t posted_ = 0;
  std::uint64_t ranCount_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

CurlLoop& curlLoop() {
  static CurlLoop loop;
  return loop;
}

}  // namespace

bool runOnCurlLoop(const std::function<void(CURLM*)>& step) {
  CurlLoop& loop = curlLoop();
  const std::uint64_t ticket = loop.post([&step](CURLM* multi) { step(multi); });
  return ticket != 0 && loop.await(ticket);
}

void postToCurlLoop(std::function<void(CURLM*)> step) { curlLoop().post(std::move(step)); }

}  // namespace pw
