// Requests at once per host, for the whole process: every download try
// passes through a HostSlot, and the host's AimdLimit decides how many
// run together.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pw {

/// How a try that held a slot ended, for the host's limit.
enum class TryOutcome { Success, Pushback, Other };

/// One running request's place in its host's limit; leaving gives it back.
class HostSlot {
 public:
  /// Waits until `host` has room, asking `keepWaiting` every tenth of a
  /// second meanwhile; nullopt when it answered false.
  static std::optional<HostSlot> take(const std::string& host,
                                      const std::function<bool()>& keepWaiting);

  HostSlot(HostSlot&& other) noexcept;
  HostSlot& operator=(HostSlot&&) = delete;
  HostSlot(const HostSlot&) = delete;
  ~HostSlot();

  /// Gives the slot back, telling the limit how the try ended. The
  /// destructor does so with TryOutcome::Other if this was not called.
  void leave(TryOutcome outcome);

 private:
  HostSlot(std::string host, std::uint64_t ticket) : host_(std::move(host)), ticket_(ticket) {}
  std::string host_;
  std::uint64_t ticket_ = 0;
  bool held_ = true;
};

/// The limit of `host` as it stands (for tests and the log).
int hostLimit(const std::string& host);

}  // namespace pw
