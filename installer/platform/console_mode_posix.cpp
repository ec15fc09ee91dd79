// Outside Windows the terminal needs no set-up, and the title is left alone
// so that standard output holds nothing but the program's own lines.
#include "platform/console_mode.h"

namespace pw {

void enableANSI(std::string_view) {}

}  // namespace pw
