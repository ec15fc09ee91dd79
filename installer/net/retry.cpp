#include "net/retry.h"

#include <thread>

#include "platform/interrupt.h"

namespace pw {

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
  return status >= 500 && status <= 599 ? ErrorKind::Transient : ErrorKind::Other;
}

}  // namespace pw
