#include "net/retry.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <thread>

#include "platform/interrupt.h"

namespace pw {

namespace {

std::optional<int> digitsValue(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// An IMF-fixdate, the one form RFC 9110 lets senders write:
// "Sun, 06 Nov 1994 08:49:37 GMT".
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view s) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  auto day = digitsValue(s.substr(5, 2));
  auto year = digitsValue(s.substr(12, 4));
  auto hour = digitsValue(s.substr(17, 2));
  auto minute = digitsValue(s.substr(20, 2));
  auto second = digitsValue(s.substr(23, 2));
  const auto* month = std::find(std::begin(kMonths), std::end(kMonths), s.substr(8, 3));
  if (!day || !year || !hour || !minute || !second || month == std::end(kMonths) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{
      std::chrono::year(*year),
      std::chrono::month(static_cast<unsigned>(month - std::begin(kMonths) + 1)),
      std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

std::atomic<std::int64_t> gLastProgress{0};  // steady clock ticks; 0: not yet read

std::int64_t steadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

std::optional<std::chrono::milliseconds> parseRetryAfter(
    std::string_view value, std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (!value.empty() && value.size() <= 9 && digitsValue(value)) {
    return std::chrono::seconds(*digitsValue(value));
  }
  auto at = parseHttpDate(value);
  if (!at) return std::nullopt;
  if (*at <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(*at - now);
}

std::optional<std::chrono::milliseconds> RetryPlan::after(
    const Error& error, std::optional<std::chrono::milliseconds> retryAfter,
    std::chrono::milliseconds sinceProgress, double jitter) {
  using std::chrono::milliseconds;
  if (error.kind() == ErrorKind::Busy) {
    if (sinceProgress >= kNoProgressBound) return std::nullopt;
    const int step = busy_++;
    if (retryAfter) return std::min<milliseconds>(*retryAfter, kRetryAfterCap);
    const milliseconds base =
        std::min<milliseconds>(milliseconds(1000) * (1LL << std::min(step, 10)), kBackoffCap);
    return base + milliseconds(static_cast<long long>(static_cast<double>(base.count()) / 2 *
                                                      std::clamp(jitter, 0.0, 1.0)));
  }
  if (!isTransient(error) || ordinary_ >= kRetryDelays.size()) return std::nullopt;
  return kRetryDelays[ordinary_++];
}

void noteProgress() { gLastProgress = steadyNow(); }

std::chrono::milliseconds sinceProgress() {
  std::int64_t last = gLastProgress.load();
  if (last == 0) {
    std::int64_t expected = 0;
    gLastProgress.compare_exchange_strong(expected, steadyNow());
    last = gLastProgress.load();
  }
  const std::chrono::steady_clock::duration since(steadyNow() - last);
  return std::chrono::duration_cast<std::chrono::milliseconds>(since);
}

bool waitUnlessInterrupted(std::chrono::milliseconds delay) {
  // Short steps, so that an interrupt is noticed at once: the run then
  // stops instead of sending one more request.
  constexpr std::chrono::milliseconds kStep{50};
  const auto end = std::chrono::steady_clock::now() + delay;
  for (;;) {
    if (interruptRequested()) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kStep, end - now));
  }
}

ErrorKind statusErrorKind(int status) {
  if (status == 429 || status == 503) return ErrorKind::Busy;
  if (status == 407) return ErrorKind::ProxyAuth;
  if (status >= 500 && status <= 599) return ErrorKind::Transient;
  // A timed-out request is not the address's fault.
  if (status == 408) return ErrorKind::Other;
  return status >= 400 && status <= 499 ? ErrorKind::BadPackage : ErrorKind::Other;
}

}  // namespace pw
