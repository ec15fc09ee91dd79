/*
 * Adds one bit to the console's mode through functions the caller supplies, so the bits already
 * set survive: 0x3 becomes 0x7.
 */
#include "platform/console_mode.h"

namespace pw {

void setUpConsole(const ConsoleCalls& calls, std::string_view title) {
  constexpr std::int32_t kStdOutput = -11;
  constexpr std::uint32_t kVirtualTerminalProcessing = 0x4;
  std::uintptr_t handle = calls.getStdHandle(kStdOutput);
  if (handle == 0) return;
  std::uint32_t mode = 0;
  (void)calls.getConsoleMode(handle, &mode);
  (void)calls.setConsoleMode(handle, mode | kVirtualTerminalProcessing);
  (void)calls.setConsoleTitle(title);
}

}  // namespace pw
