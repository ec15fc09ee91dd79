#include "net/aimd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw {
namespace {

// Each step: what happened, and the limit after it. "s": a success; "p<n>":
// pushback with n requests in flight, to a request started now; "o<n>":
// pushback to a request started before the last drop.
TEST(AimdLimit, DecisionsInOrder) {
  struct Case {
    const char* name;
    int most;
    std::vector<std::pair<std::string, int>> steps;
  } cases[] = {
      {"starts at the most and stays there", 8, {{"s", 8}, {"s", 8}}},
      {"halves what was in flight", 8, {{"p8", 4}}},
      {"never above the limit it had", 8, {{"p8", 4}, {"p8", 2}}},
      {"never below one", 8, {{"p1", 1}, {"p1", 1}, {"p2", 1}}},
      {"one drop for requests of one load", 8, {{"p8", 4}, {"o8", 4}, {"o7", 4}, {"p4", 2}}},
      {"grows by one after a limit's worth of successes",
       8,
       {{"p6", 3}, {"s", 3}, {"s", 3}, {"s", 4}, {"s", 4}, {"s", 4}, {"s", 4}, {"s", 5}}},
      {"pushback starts the count again",
       8,
       {{"p8", 4}, {"s", 4}, {"s", 4}, {"s", 4}, {"p4", 2}, {"s", 2}, {"s", 3}}},
      {"back to the load that met pushback only after eight times as many",
       8,
       {{"p3", 1}, {"s", 2}, {"s", 2}, {"s", 2}, {"s", 2}, {"s", 2}, {"s", 2},
        {"s", 2},  {"s", 2}, {"s", 2}, {"s", 2}, {"s", 2}, {"s", 2}, {"s", 2},
        {"s", 2},  {"s", 2}, {"s", 2}, {"s", 3}, {"s", 3}, {"s", 3}, {"s", 4}}},
      {"grows back no higher than the most", 2, {{"p1", 1}, {"s", 2}, {"s", 2}, {"s", 2}}},
  };
  for (const Case& c : cases) {
    AimdLimit limit(c.most);
    std::uint64_t stale = limit.start();
    for (const auto& [what, expected] : c.steps) {
      const std::uint64_t ticket = limit.start();
      if (what == "s") limit.onSuccess();
      if (what[0] == 'p') limit.onPushback(ticket, std::stoi(what.substr(1)));
      if (what[0] == 'o') limit.onPushback(stale, std::stoi(what.substr(1)));
      EXPECT_EQ(limit.limit(), expected) << c.name << ", after " << what;
      if (what[0] == 'p') stale = ticket;
    }
  }
}

}  // namespace
}  // namespace pw
