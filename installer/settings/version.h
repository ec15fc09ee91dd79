// The program's version, fixed when it is built.
#pragma once

namespace pw {

/// The project's version as the build names it ("1.1.0").
const char* programVersion();

}  // namespace pw
