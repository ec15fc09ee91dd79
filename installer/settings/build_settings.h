// The settings fixed when the program is built: the mod server's host and
// how many downloads run at once.
#pragma once

#include <cstddef>

namespace pw {

/// The mod server's host name, optionally with ":port" (the MOD_SERVER_HOST
/// build setting).
const char* modServerHost();

/// How many archives download at once (the PAKWRIGHT_DOWNLOADS_AT_ONCE build
/// setting).
std::size_t downloadsAtOnce();

}  // namespace pw
