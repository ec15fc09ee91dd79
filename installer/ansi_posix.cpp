// Outside Windows the terminal needs no set-up, and the title is left alone
// so that standard output holds nothing but the program's own lines.
#include "console.h"

namespace pw {

void enableANSI() {}

}  // namespace pw
