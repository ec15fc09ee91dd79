// Only this file sees the build-time settings, so changing them rebuilds one
// file.
#include "settings/build_settings.h"

#ifndef MOD_SERVER_HOST
#error "MOD_SERVER_HOST must be defined by the build"
#endif
#ifndef PAKWRIGHT_DOWNLOADS_AT_ONCE
#error "PAKWRIGHT_DOWNLOADS_AT_ONCE must be defined by the build"
#endif

namespace pw {

const char* modServerHost() { return MOD_SERVER_HOST; }

std::size_t downloadsAtOnce() { return PAKWRIGHT_DOWNLOADS_AT_ONCE; }

}  // namespace pw
