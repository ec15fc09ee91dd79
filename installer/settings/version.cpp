/*
 * Hands out the version text the build defines; without it, compilation stops.
 */
#include "settings/version.h"

#ifndef PAKWRIGHT_VERSION
#error "PAKWRIGHT_VERSION must be defined by the build"
#endif

namespace pw {

const char* programVersion() { return PAKWRIGHT_VERSION; }

}  // namespace pw
