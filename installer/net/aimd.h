// How many requests at once one host gets, set the way TCP sets its
// window: additive increase after successes, multiplicative decrease when
// the server pushes back.
#pragma once

#include <cstdint>

namespace pw {

class AimdLimit {
 public:
  /// Starts at `most`, the highest the limit ever goes.
  explicit AimdLimit(int most);

  int limit() const { return limit_; }
  /// The ticket of a request starting now, to hand back with its outcome.
  std::uint64_t start() const { return generation_; }

  /// A request succeeded: after `limit()` successes in a row the limit
  /// grows by one, up to `most`. Growing back to the load that last met
  /// pushback takes kCautiousGrowth times as many: a host with a fixed cap
  /// is probed now and then, not every few requests.
  void onSuccess();

  /// A request with `ticket` met pushback while `inFlight` requests (itself
  /// included) ran: the limit drops to half of that, at least 1. Pushback
  /// to requests started before the last drop does not drop it again: they
  /// met the old, higher load.
  void onPushback(std::uint64_t ticket, int inFlight);

  static constexpr int kCautiousGrowth = 8;

 private:
  int most_;
  int limit_;
  int pushedAt_;  // the load that last met pushback; above `most` before any
  int successes_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace pw
