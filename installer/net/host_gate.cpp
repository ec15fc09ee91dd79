/*
 * Keeps one process-wide table of hosts under a single mutex. take() counts a request in once its
 * host has room, and leave() reports the outcome to the host's limit, counts the request out and
 * wakes the waiters.
 */
#include "net/host_gate.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "net/aimd.h"

namespace pw {
namespace {

// High enough never to be the bound at first: the download queue's
// workers are.
constexpr int kMostPerHost = 64;

struct Host {
  AimdLimit Limit{kMostPerHost};
  int InFlight = 0;
};

struct Gate {
  std::mutex Mutex;
  std::condition_variable Changed;
  std::map<std::string, Host> Hosts;
};

Gate& gate() {
  static Gate g;
  return g;
}

}  // namespace

std::optional<HostSlot> HostSlot::take(const std::string& host,
                                       const std::function<bool()>& keepWaiting) {
  Gate& g = gate();
  std::unique_lock lock(g.Mutex);
  // The reference stays valid while the mutex is released below: std::map does not move its
  // elements on insertion, and no entry is erased.
  Host& h = g.Hosts[host];
  while (h.InFlight >= h.Limit.limit()) {
    g.Changed.wait_for(lock, std::chrono::milliseconds(100));
    if (h.InFlight < h.Limit.limit()) break;
    // The callback runs without the mutex, so a slow one does not hold up other requests.
    lock.unlock();
    const bool keep = !keepWaiting || keepWaiting();
    lock.lock();
    if (!keep) return std::nullopt;
  }
  ++h.InFlight;
  return HostSlot(host, h.Limit.start());
}

HostSlot::HostSlot(HostSlot&& other) noexcept
    : host_(std::move(other.host_)),
      ticket_(other.ticket_),
      held_(std::exchange(other.held_, false)) {}

HostSlot::~HostSlot() { leave(TryOutcome::Other); }

void HostSlot::leave(TryOutcome outcome) {
  // Clearing held_ first makes a second call, or the destructor after leave() or a move, do
  // nothing.
  if (!std::exchange(held_, false)) return;
  Gate& g = gate();
  {
    std::lock_guard lock(g.Mutex);
    Host& h = g.Hosts[host_];
    if (outcome == TryOutcome::Success) h.Limit.onSuccess();
    // This must come before the decrement, because the in-flight count passed on includes this
    // request.
    if (outcome == TryOutcome::Pushback) h.Limit.onPushback(ticket_, h.InFlight);
    --h.InFlight;
  }
  // All hosts share one condition variable, so waking a single waiter could pick one whose host is
  // still full.
  g.Changed.notify_all();
}

int hostLimit(const std::string& host) {
  Gate& g = gate();
  std::lock_guard lock(g.Mutex);
  return g.Hosts[host].Limit.limit();
}

}  // namespace pw
