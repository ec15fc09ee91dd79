// Only this file sees the build-time host, so changing it rebuilds one file.
#include "server_host.h"

#ifndef MOD_SERVER_HOST
#error "MOD_SERVER_HOST must be defined by the build"
#endif

namespace pw {

const char* modServerHost() { return MOD_SERVER_HOST; }

}  // namespace pw
