#include "net/retry.h"

#include <gtest/gtest.h>

#include <optional>

namespace pw {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// 2026-12-14 12:00:00 UTC.
const std::chrono::system_clock::time_point kNow =
    std::chrono::sys_days(std::chrono::year(2026) / 12 / 14) + std::chrono::hours(12);

TEST(RetryAfter, SecondsOrAnHttpDate) {
  struct Case {
    const char* value;
    std::optional<milliseconds> wait;
  } cases[] = {
      {"2", seconds(2)},
      {" 120 ", seconds(120)},
      {"0", seconds(0)},
      {"Mon, 14 Dec 2026 12:00:05 GMT", seconds(5)},
      {"Tue, 15 Dec 2026 12:00:00 GMT", seconds(86400)},
      {"Mon, 14 Dec 2026 11:59:00 GMT", seconds(0)},  // past: no wait
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"9999999999", std::nullopt},                     // too long for a wait
      {"Mon, 14 Dec 2026 12:00:05 UTC", std::nullopt},  // only GMT
      {"Mon, 31 Feb 2026 12:00:05 GMT", std::nullopt},  // no such day
      {"Mon, 14 Dex 2026 12:00:05 GMT", std::nullopt},
      {"Monday, 14-Dec-26 12:00:05 GMT", std::nullopt},  // obsolete forms are not read
      {"Mon, 14 Dec 2026 25:00:05 GMT", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseRetryAfter(c.value, kNow), c.wait) << c.value;
}

TEST(RetryPlan, BusyAnswersWaitAsToldOrBackOffWhileTheRunProgresses) {
  const Error busy("HTTP 503", ErrorKind::Busy);
  RetryPlan plan;
  // Retry-After is honoured, up to a minute.
  EXPECT_EQ(plan.after(busy, seconds(2), seconds(1), 0.0), seconds(2));
  EXPECT_EQ(plan.after(busy, seconds(600), seconds(1), 0.0), seconds(60));
  // Without it: doubling from 1 s, with up to half again as jitter, up to 30 s.
  RetryPlan fresh;
  struct Step {
    double jitter;
    milliseconds wait;
  } steps[] = {{0.0, seconds(1)},           {0.5, milliseconds(2500)}, {0.0, seconds(4)},
               {0.99, milliseconds(11960)}, {0.0, seconds(16)},        {0.0, seconds(30)},
               {0.0, seconds(30)}};
  for (const Step& s : steps)
    EXPECT_EQ(fresh.after(busy, std::nullopt, seconds(1), s.jitter), s.wait);
  // Busy answers never run out while bytes arrive somewhere in the run...
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(fresh.after(busy, std::nullopt, seconds(170), 0.0));
  // ...and end once nothing has moved for three minutes.
  EXPECT_EQ(fresh.after(busy, seconds(1), std::chrono::minutes(3), 0.0), std::nullopt);
}

TEST(RetryPlan, OtherFailuresKeepTwoRetriesAndFinalOnesNone) {
  RetryPlan plan;
  const Error cut("unexpected EOF", ErrorKind::Transient);
  EXPECT_EQ(plan.after(cut, seconds(9), seconds(0), 0.0), kRetryDelays[0]);
  // A busy answer in between does not use up the others' retries.
  EXPECT_EQ(plan.after(Error("HTTP 429", ErrorKind::Busy), std::nullopt, seconds(0), 0.0),
            seconds(1));
  EXPECT_EQ(plan.after(cut, std::nullopt, seconds(0), 0.0), kRetryDelays[1]);
  EXPECT_EQ(plan.after(cut, std::nullopt, seconds(0), 0.0), std::nullopt);
  for (ErrorKind kind : {ErrorKind::Other, ErrorKind::Certificate, ErrorKind::ProxyAuth}) {
    RetryPlan other;
    EXPECT_EQ(other.after(Error("x", kind), seconds(1), seconds(0), 0.0), std::nullopt);
  }
}

}  // namespace
}  // namespace pw
