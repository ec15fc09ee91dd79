// The program's entry: console set-up and banner, then the run, then the
// closing pause that ends the process with the run's exit code.
#include <optional>
#include <string>
#include <utility>

#include "catalogue.h"
#include "console.h"
#include "fs.h"
#include "game_process.h"
#include "install.h"
#include "interrupt.h"
#include "lock.h"
#include "run.h"
#include "server_host.h"
#include "session.h"
#include "steam.h"

namespace {

// What the run keeps for its whole length: the game folder's lock and the
// installations' shared temporary folder.
struct RunState {
  std::optional<pw::FileLock> gameLock;
  std::optional<pw::Installer> installer;

  pw::Installer& installerFor(const std::string& gamePath) {
    if (!installer) installer.emplace(pw::nativeFileSystem(), gamePath, pw::download);
    return *installer;
  }
};

[[noreturn]] void runProgram() {
  pw::watchInterrupts();
  pw::enableANSI();
  pw::printBanner();
  pw::printBlankLine();

  RunState state;
  pw::RunDeps deps;
  deps.fetchModList = [] { return pw::fetchModList(); };
  deps.findGamePath = [] { return pw::findGamePath(); };
  deps.installBepInEx = [&state](const std::string& gamePath, pw::Mod mod) {
    return state.installerFor(gamePath).installBepInEx(mod);
  };
  deps.installMod = [&state](const std::string& gamePath, pw::Mod mod) {
    return state.installerFor(gamePath).installMod(mod);
  };
  deps.readLine = [] { return pw::readLine(); };
  deps.dirExists = [](const std::string& path) { return pw::dirExists(path); };
  deps.lockGameFolder = [&state](const std::string& gamePath) {
    auto lock = pw::lockGameFolder(pw::nativeFileSystem(), gamePath);
    // A folder where no lock can be made is one where nothing can be
    // installed either; the packages then fail with the reason.
    if (!lock) return true;
    if (!*lock) return false;
    state.gameLock = std::move(**lock);
    return true;
  };
  deps.gameRunning = [](const std::string& gamePath) { return pw::gameRunningFrom(gamePath); };
  deps.waitForEnter = [] { return pw::waitForEnter(); };
  deps.recoverEarlierRuns = [](const std::string& gamePath) {
    return pw::recoverEarlierRuns(pw::nativeFileSystem(), gamePath);
  };
  deps.checkInterrupt = [] {
    if (pw::interruptRequested()) pw::finishInterrupted();
  };
  deps.serverHost = pw::modServerHost();
  const int code = pw::runInstaller(deps);
  state.installer.reset();  // the temporary folder goes before the pause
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
