// The mod server's host, fixed when the program is built.
#pragma once

namespace pw {

/// The mod server's host name, optionally with ":port" (the MOD_SERVER_HOST
/// build setting).
const char* modServerHost();

}  // namespace pw
