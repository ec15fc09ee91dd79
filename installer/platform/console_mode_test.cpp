/*
 * Checks the exact order and arguments of the console calls by running setUpConsole against a fake
 * that logs each call as text. The fake's fields decide what the calls answer, so a test sets them
 * before the run and compares the log afterwards.
 */
#include "platform/console_mode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pw {
namespace {

// Records the console calls of setUpConsole.
struct FakeConsole {
  std::uintptr_t handle = 7;
  bool modeKnown = true;
  std::uint32_t mode = 0x3;
  std::vector<std::string> calls;

  // The returned functions capture this object's address, so it must outlive them and must not be
  // moved while they are in use.
  ConsoleCalls bind() {
    ConsoleCalls c;
    c.getStdHandle = [this](std::int32_t which) {
      calls.push_back("GetStdHandle " + std::to_string(which));
      return handle;
    };
    c.getConsoleMode = [this](std::uintptr_t h, std::uint32_t* m) {
      // Logged before the value is overwritten, so the log shows what the caller passed in.
      calls.push_back("GetConsoleMode " + std::to_string(h) + " " + std::to_string(*m));
      if (modeKnown) *m = mode;
      return modeKnown;
    };
    c.setConsoleMode = [this](std::uintptr_t h, std::uint32_t m) {
      calls.push_back("SetConsoleMode " + std::to_string(h) + " " + std::to_string(m));
      // Reporting failure here proves that the title call follows regardless.
      return false;
    };
    c.setConsoleTitle = [this](std::string_view title) {
      calls.push_back("SetConsoleTitle " + std::string(title));
      return false;
    };
    return c;
  }
};

TEST(ConsoleTest, SetUpConsole) {
  FakeConsole console;
  setUpConsole(console.bind(), "Pakwright - mods.example.com");
  EXPECT_EQ(console.calls, (std::vector<std::string>{
                               "GetStdHandle -11", "GetConsoleMode 7 0", "SetConsoleMode 7 7",
                               "SetConsoleTitle Pakwright - mods.example.com"}));

  // Redirected output: the mode query fails, 0x4 alone is set, the title
  // call is still made.
  FakeConsole redirected;
  redirected.modeKnown = false;
  redirected.handle = UINTPTR_MAX;  // the invalid handle value goes on too
  setUpConsole(redirected.bind(), "t");
  EXPECT_EQ(redirected.calls,
            (std::vector<std::string>{
                "GetStdHandle -11", "GetConsoleMode " + std::to_string(UINTPTR_MAX) + " 0",
                "SetConsoleMode " + std::to_string(UINTPTR_MAX) + " 4", "SetConsoleTitle t"}));

  // With handle 0 the log must end after the first call.
  FakeConsole none;
  none.handle = 0;
  setUpConsole(none.bind(), "t");
  EXPECT_EQ(none.calls, (std::vector<std::string>{"GetStdHandle -11"}));
}

}  // namespace
}  // namespace pw
