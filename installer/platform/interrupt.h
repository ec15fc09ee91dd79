// Ctrl+C, the closing of the console window, SIGINT, SIGTERM and SIGHUP.
//
// An interrupt never cuts a swap in the game folder in half: swaps run
// inside an InterruptShield, and the interrupt's clean-up waits for the
// shield. The clean-up removes the folders registered with
// InterruptCleanup (the run's temporary folder, the staging folder), says
// so on the console and ends the process with kInterruptedExitCode.
//
// The work itself stops where it checks interruptRequested() (between
// blocks of a download or an unpacking, between packages) and then calls
// finishInterrupted(). When it does not get there within a moment (a
// stalled download), the watcher does the clean-up itself.
#pragma once

#include <functional>
#include <string>

#include "util/error.h"

namespace pw {

inline constexpr int kInterruptedExitCode = 130;

/// Starts watching for interrupts. Call once, first thing in the program,
/// before any other thread starts (on POSIX the signals are blocked for
/// every thread and taken by a watching thread of their own).
void watchInterrupts();

/// True once an interrupt has come.
bool interruptRequested();

/// The error that work stopped by an interrupt returns: "przerwano".
Error interruptedError();

/// Removes the registered folders, writes the interrupt's console line and
/// ends the process with kInterruptedExitCode. Waits for a running shield.
[[noreturn]] void finishInterrupted();

/// What the platform's watcher calls when an interrupt comes: notes it,
/// gives the work a moment to stop by itself when something is registered
/// for clean-up, then finishes.
[[noreturn]] void onInterrupt();

/// Holds an interrupt's clean-up off while alive. Not reentrant.
class InterruptShield {
 public:
  InterruptShield();
  ~InterruptShield();
  InterruptShield(const InterruptShield&) = delete;
  InterruptShield& operator=(const InterruptShield&) = delete;
};

/// Registers a folder that an interrupt removes, for as long as it lives.
class InterruptCleanup {
 public:
  explicit InterruptCleanup(std::string folder);
  ~InterruptCleanup();
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;

 private:
  std::string folder_;
};

/// Registers what an interrupt does first of all, before the wait and the
/// clean-up, for as long as it lives: ending the transfers that hold the
/// temporary folder's files open. One at a time. It runs on the watcher's
/// thread, so it must not wait for the work.
class InterruptStopper {
 public:
  explicit InterruptStopper(std::function<void()> stop);
  ~InterruptStopper();
  InterruptStopper(const InterruptStopper&) = delete;
  InterruptStopper& operator=(const InterruptStopper&) = delete;
};

/// Registers a last word that an interrupt says after its clean-up, just
/// before the process ends (to close a log), for as long as it lives. One
/// at a time. It runs on whichever thread finishes the interrupt.
class InterruptNote {
 public:
  explicit InterruptNote(std::function<void()> note);
  ~InterruptNote();
  InterruptNote(const InterruptNote&) = delete;
  InterruptNote& operator=(const InterruptNote&) = delete;
};

}  // namespace pw
