// Interrupts on Windows: Ctrl+C, Ctrl+Break and the closing of the console
// window (also logging off and shutting down) reach a handler that the
// system runs on a thread of its own.
#include "platform/interrupt.h"
#include "platform/win32.h"

namespace pw {
namespace {

BOOL WINAPI handleControl(DWORD) {
  onInterrupt();  // never returns
}

}  // namespace

void watchInterrupts() { SetConsoleCtrlHandler(handleControl, /*Add=*/TRUE); }

}  // namespace pw
