// Trying a request again after a failure that may pass: one rule for the
// catalogue and for the downloads.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "util/error.h"

namespace pw {

/// The waits before the second and the third try; there is no fourth.
inline constexpr std::array<std::chrono::milliseconds, 2> kRetryDelays{
    std::chrono::milliseconds(1000), std::chrono::milliseconds(3000)};

/// Waits `delay`; returns false, at once, when the wait was cut short
/// and nothing more should be tried.
using RetryWait = std::function<bool(std::chrono::milliseconds delay)>;

/// The program's wait: sleeps, but returns false as soon as an interrupt
/// comes (see interruptRequested()).
bool waitUnlessInterrupted(std::chrono::milliseconds delay);

/// The kind of the error that a final `status` turns into: Transient for
/// the server's own failures (5xx), Other for everything else.
ErrorKind statusErrorKind(int status);

/// Whether a failure with `error` is worth another try.
inline bool isTransient(const Error& error) { return error.kind() == ErrorKind::Transient; }

/// Calls `attempt` (returning Result<T> or Status) until it succeeds, fails
/// with an error that is not transient, or has been tried
/// 1 + kRetryDelays.size() times, waiting kRetryDelays between the tries
/// through `wait`. With a `deadline`, no wait starts that would end at or
/// after it. Returns the last try's result.
template <class Attempt>
auto withRetries(Attempt&& attempt,
                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                 const RetryWait& wait = waitUnlessInterrupted) -> std::invoke_result_t<Attempt&> {
  auto result = attempt();
  for (std::chrono::milliseconds delay : kRetryDelays) {
    if (result || !isTransient(result.error())) break;
    if (deadline && std::chrono::steady_clock::now() + delay >= *deadline) break;
    if (!wait(delay)) break;
    result = attempt();
  }
  return result;
}

}  // namespace pw
