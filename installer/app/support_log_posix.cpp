// Where the support log goes on POSIX systems: the XDG state folder.
#include <cstdlib>

#include "app/support_log.h"

namespace pw {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string nativeSupportLogPath() {
  LogDirSources sources;
  sources.XdgStateHome = environment("XDG_STATE_HOME");
  sources.Home = environment("HOME");
  return supportLogPath(ExeFlavor::Posix, sources);
}

}  // namespace pw
