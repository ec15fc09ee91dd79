// On Windows the loader's winhttp.dll beside the game is loaded as it is.
#include "steam/proton.h"

namespace pw {

ProtonSetup preferLoaderInProton(const std::string&) { return ProtonSetup::NotApplicable; }

}  // namespace pw
