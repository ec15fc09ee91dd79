/*
 * Sorts loader packages from the rest by FullName alone; an empty one is not a loader.
 */
#include "catalogue/mod.h"

#include "util/text.h"

namespace pw {

bool isLoaderPackage(const Mod& mod) {
  return toLowerSimple(mod.FullName).find("bepinex") != std::string::npos;
}

}  // namespace pw
