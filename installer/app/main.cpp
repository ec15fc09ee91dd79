// The program's entry: console set-up and banner, then the run, then the
// closing pause that ends the process with the run's exit code.
#include <new>
#include <string>

#include "app/native_parts.h"
#include "app/run.h"
#include "app/support_log.h"
#include "catalogue/catalogue.h"
#include "net/http_transport.h"
#include "net/url.h"
#include "platform/console.h"
#include "platform/console_mode.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "settings/build_settings.h"
#include "settings/version.h"

namespace {

// Sets up the console and shows the banner, then installs with the
// program's own console and mod server; returns the exit code.
int showBannerAndInstall(pw::GameFolders& game, pw::PackageInstaller& installer,
                         pw::SupportLog& log) {
  pw::enableANSI(pw::modServerHost());
  pw::printBanner(pw::modServerHost());
  pw::printBlankLine();
  pw::NativeConsole console;
  pw::NativeModServer server(pw::modServerHost(), pw::downloadsAtOnce());
  return pw::runInstaller({console, server, game, installer, &log, pw::programVersion()});
}

// Starts this run's support log with what the run is: a log that cannot be
// written stays closed and changes nothing.
void startLog(pw::SupportLog& log) {
  if (!log.open(pw::nativeFileSystem(), pw::nativeSupportLogPath())) return;
  log.write(std::string("Pakwright ") + pw::programVersion() + ", czas w UTC");
  log.write("Lista modow: " + pw::removeUserInfo(pw::catalogueUrl(pw::modServerHost())));
}

// Whatever runs out of memory outside a stage still ends with an error line
// and the closing pause, never with an abort that closes the window.
[[noreturn]] void runProgram() {
  pw::watchInterrupts();
  int code = 1;
  pw::SupportLog log;
  startLog(log);
  {
    // An interrupt ends the process without the pause: the log says so
    // and is closed first.
    // The transfers under way end first, closing their files, so that the
    // temporary folder can go.
    pw::InterruptStopper stopTransfers(pw::cancelTransfers);
    pw::InterruptNote interrupted([&log] {
      log.write("Instalacja przerwana.");
      log.close();
    });
    // What the program keeps for its whole length: the game folder's lock
    // and the installations' shared temporary folder.
    pw::NativeGameFolders game;
    pw::NativeInstaller installer;
    try {
      code = showBannerAndInstall(game, installer, log);
    } catch (const std::bad_alloc&) {
      const std::string text = std::string("Instalacja przerwana: ") + pw::kOutOfMemory;
      pw::printError(text);
      log.write(text);
    }
    log.write("Koniec, kod wyjscia " + std::to_string(code));
    // The temporary folder goes before the pause.
  }
  log.close();
  pw::waitExit(code);
}

}  // namespace

// The program takes no arguments; on Windows the wide entry point keeps the
// C runtime from converting anything through the ANSI code page.
#ifdef _WIN32
int wmain() { runProgram(); }
#else
int main() { runProgram(); }
#endif
