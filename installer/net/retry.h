// Trying a request again after a failure that may pass: one rule for the
// catalogue and for the downloads.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/error.h"

namespace pw {

/// The waits before the second and the third try; there is no fourth.
inline constexpr std::array<std::chrono::milliseconds, 2> kRetryDelays{
    std::chrono::milliseconds(1000), std::chrono::milliseconds(3000)};

/// The longest wait that a server's Retry-After is honoured for.
inline constexpr std::chrono::seconds kRetryAfterCap{60};
/// How long busy answers and refused connections are tried again while
/// nothing in the whole run makes progress (no byte arrives anywhere).
inline constexpr std::chrono::minutes kNoProgressBound{3};
/// The longest wait of the backoff without Retry-After, before jitter.
inline constexpr std::chrono::seconds kBackoffCap{30};

/// The wait a Retry-After value asks for, counted from `now`: delta-seconds
/// ("120") or an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"; a date past
/// is no wait). nullopt for anything else. Not capped here.
std::optional<std::chrono::milliseconds> parseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

/// Which try comes after a failure, for one download. Busy failures
/// (ErrorKind::Busy: 429, 503, a refused or reset connection) are tried
/// again for as long as the run makes progress: after the server's
/// Retry-After (at most kRetryAfterCap), else after a backoff that doubles
/// from 1 s up to kBackoffCap with up to half of it again as jitter; once
/// nothing has progressed for kNoProgressBound, no more. Other transient
/// failures get the kRetryDelays; the rest none.
class RetryPlan {
 public:
  /// The wait before the next try, or nullopt when there is none.
  /// `jitter` is a random number in [0, 1).
  std::optional<std::chrono::milliseconds> after(
      const Error& error, std::optional<std::chrono::milliseconds> retryAfter,
      std::chrono::milliseconds sinceProgress, double jitter);

 private:
  std::size_t ordinary_ = 0;
  int busy_ = 0;
};

/// Notes that a download of this process received bytes or finished.
void noteProgress();
/// How long ago noteProgress() was last called (or this clock first read).
std::chrono::milliseconds sinceProgress();

/// Waits `delay`; returns false, at once, when the wait was cut short
/// and nothing more should be tried.
using RetryWait = std::function<bool(std::chrono::milliseconds delay)>;

/// The program's wait: sleeps, but returns false as soon as an interrupt
/// comes (see interruptRequested()).
bool waitUnlessInterrupted(std::chrono::milliseconds delay);

/// The kind of the error that a final `status` turns into: Busy for 429
/// and 503, ProxyAuth for 407, Transient for the server's other failures
/// (5xx), BadPackage for a request the server refuses (the other 4xx but
/// 408: only its admin can mend the address), Other otherwise.
ErrorKind statusErrorKind(int status);

/// Whether a failure with `error` is worth another try.
inline bool isTransient(const Error& error) {
  return error.kind() == ErrorKind::Transient || error.kind() == ErrorKind::Busy;
}

/// Calls `attempt` (returning Result<T> or Status) until it succeeds, fails
/// with an error that is not transient, or has been tried
/// 1 + kRetryDelays.size() times, waiting kRetryDelays between the tries
/// through `wait`. Where `retryAfter` holds the wait the last answer asked
/// for (the attempt sets it), that wait replaces the planned one, up to
/// kRetryAfterCap. With a `deadline`, no wait starts that would end at or
/// after it. Returns the last try's result.
template <class Attempt>
auto withRetries(Attempt&& attempt,
                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                 const RetryWait& wait = waitUnlessInterrupted,
                 const std::optional<std::chrono::milliseconds>* retryAfter = nullptr)
    -> std::invoke_result_t<Attempt&> {
  auto result = attempt();
  for (std::chrono::milliseconds delay : kRetryDelays) {
    if (result || !isTransient(result.error())) break;
    if (retryAfter && *retryAfter) {
      delay = std::min<std::chrono::milliseconds>(**retryAfter, kRetryAfterCap);
    }
    if (deadline && std::chrono::steady_clock::now() + delay >= *deadline) break;
    if (!wait(delay)) break;
    result = attempt();
  }
  return result;
}

}  // namespace pw
