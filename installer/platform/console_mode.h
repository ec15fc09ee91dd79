// The console's colour mode and window title, set once at the start.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace pw {

/// Switches the console to virtual-terminal (colour) mode and sets the
/// window title to "Pakwright - <host>". Call once, before any
/// output. Does nothing and writes nothing where there is no Windows console
/// API.
void enableANSI(std::string_view host);

/// The four console calls that enableANSI makes, as the platform provides
/// them. Handles are integers; 0 is "no handle".
struct ConsoleCalls {
  std::function<std::uintptr_t(std::int32_t which)> getStdHandle;
  std::function<bool(std::uintptr_t handle, std::uint32_t* mode)> getConsoleMode;
  std::function<bool(std::uintptr_t handle, std::uint32_t mode)> setConsoleMode;
  std::function<bool(std::string_view title)> setConsoleTitle;
};

/// enableANSI's steps over `calls`: the standard output handle (-11); stop
/// when it is 0; its mode (0 when the query fails) with 0x4 added is set;
/// the title is set. Every result but the handle's is ignored.
void setUpConsole(const ConsoleCalls& calls, std::string_view title);

}  // namespace pw
