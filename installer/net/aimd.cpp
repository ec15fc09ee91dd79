#include "net/aimd.h"

#include <algorithm>

namespace pw {

AimdLimit::AimdLimit(int most) : most_(std::max(1, most)), limit_(most_) {}

void AimdLimit::onSuccess() {
  if (limit_ >= most_) return;
  if (++successes_ < limit_) return;
  successes_ = 0;
  ++limit_;
}

void AimdLimit::onPushback(std::uint64_t ticket, int inFlight) {
  if (ticket < generation_) return;
  limit_ = std::max(1, std::min(limit_, inFlight) / 2);
  successes_ = 0;
  ++generation_;
}

}  // namespace pw
