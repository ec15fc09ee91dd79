// The portable part of interrupt handling; the watchers are in
// interrupt_posix.cpp and interrupt_windows.cpp.
#include "platform/interrupt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/fs.h"

namespace pw {
namespace {

// Long enough for a download or an unpacking to reach its next block, short
// enough to end well inside the few seconds Windows grants a closing
// console window.
constexpr auto kGrace = std::chrono::milliseconds(2000);
constexpr auto kPoll = std::chrono::milliseconds(20);

std::atomic<bool> requested{false};

std::mutex& shieldMutex() {
  static std::mutex mutex;
  return mutex;
}

std::mutex& cleanupMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string>& cleanupFolders() {
  static std::vector<std::string> folders;
  return folders;
}

std::function<void()>& stopper() {
  static std::function<void()> stop;
  return stop;
}

// A file that another thread is closing this moment (a transfer just
// ended) may hold its folder for a moment: a few more tries.
void removeFolder(const std::string& folder) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (removeTree(folder) || !entryType(folder)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::function<void()>& lastNote() {
  static std::function<void()> note;
  return note;
}

bool anythingToCleanUp() {
  std::lock_guard lock(cleanupMutex());
  return !cleanupFolders().empty();
}

}  // namespace

bool interruptRequested() { return requested.load(); }

Error interruptedError() { return Error("przerwano"); }

void finishInterrupted() {
  requested = true;
  // Never released: a second caller waits here while the first ends the
  // process, and no swap starts after this point.
  shieldMutex().lock();
  std::vector<std::string> folders;
  std::function<void()> note;
  {
    std::lock_guard lock(cleanupMutex());
    folders = cleanupFolders();
    note = lastNote();
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) removeFolder(*it);
  printBlankLine();
  printWarning("Instalacja przerwana.");
  if (note) note();
  // Quick exit: other threads are still running, and nothing of the
  // program's static state may be torn down under them.
  std::_Exit(kInterruptedExitCode);
}

void onInterrupt() {
  requested = true;
  std::function<void()> stop;
  {
    std::lock_guard lock(cleanupMutex());
    stop = stopper();
  }
  if (stop) stop();
  const auto deadline = std::chrono::steady_clock::now() + kGrace;
  while (anythingToCleanUp() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kPoll);
  finishInterrupted();
}

InterruptShield::InterruptShield() { shieldMutex().lock(); }
InterruptShield::~InterruptShield() { shieldMutex().unlock(); }

InterruptCleanup::InterruptCleanup(std::string folder) : folder_(std::move(folder)) {
  std::lock_guard lock(cleanupMutex());
  cleanupFolders().push_back(folder_);
}

InterruptCleanup::~InterruptCleanup() {
  std::lock_guard lock(cleanupMutex());
  auto& folders = cleanupFolders();
  auto it = std::find(folders.rbegin(), folders.rend(), folder_);
  if (it != folders.rend()) folders.erase(std::next(it).base());
}

InterruptStopper::InterruptStopper(std::function<void()> stop) {
  std::lock_guard lock(cleanupMutex());
  stopper() = std::move(stop);
}

InterruptStopper::~InterruptStopper() {
  std::lock_guard lock(cleanupMutex());
  stopper() = nullptr;
}

InterruptNote::InterruptNote(std::function<void()> note) {
  std::lock_guard lock(cleanupMutex());
  lastNote() = std::move(note);
}

InterruptNote::~InterruptNote() {
  std::lock_guard lock(cleanupMutex());
  lastNote() = nullptr;
}

}  // namespace pw
