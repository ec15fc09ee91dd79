// Interrupts on POSIX systems: SIGINT (Ctrl+C), SIGTERM and SIGHUP (the
// terminal closing) are blocked in every thread and taken by one watching
// thread, so no signal handler ever runs in the middle of the work.
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/interrupt.h"

namespace pw {

void watchInterrupts() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Threads started later (the HTTP client's) inherit the mask.
  pthread_sigmask(SIG_BLOCK, &signals, /*oldset=*/nullptr);
  std::thread([signals] {
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    onInterrupt();
  }).detach();
}

}  // namespace pw
