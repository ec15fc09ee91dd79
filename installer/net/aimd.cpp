/*
 * Keeps the limit between 1 and most_, with one success count for growth and a generation number
 * that each drop advances.
 */
#include "net/aimd.h"

#include <algorithm>

namespace pw {

AimdLimit::AimdLimit(int most) : most_(std::max(1, most)), limit_(most_), pushedAt_(most_ + 1) {}

void AimdLimit::onSuccess() {
  if (limit_ >= most_) return;
  // With limit_ 2 and pushedAt_ 3, 8 * 2 = 16 successes lead to 3; the next step needs only 3.
  const int needed = limit_ + 1 == pushedAt_ ? kCautiousGrowth * limit_ : limit_;
  if (++successes_ < needed) return;
  successes_ = 0;
  ++limit_;
}

void AimdLimit::onPushback(std::uint64_t ticket, int inFlight) {
  if (ticket < generation_) return;
  pushedAt_ = std::max(1, std::min(limit_, inFlight));
  limit_ = std::max(1, pushedAt_ / 2);
  successes_ = 0;
  ++generation_;
}

}  // namespace pw
