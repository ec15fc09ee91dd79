// The program's entry: console set-up and banner, then the run, then the
// closing pause that ends the process with the run's exit code.
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/run.h"
#include "app/support_log.h"
#include "catalogue/catalogue.h"
#include "install/download.h"
#include "install/install.h"
#include "install/session.h"
#include "net/http_transport.h"
#include "net/retry.h"
#include "net/url.h"
#include "platform/console.h"
#include "platform/console_mode.h"
#include "platform/fs.h"
#include "platform/game_process.h"
#include "platform/interrupt.h"
#include "platform/lock.h"
#include "settings/build_settings.h"
#include "settings/version.h"
#include "steam/steam.h"

namespace {

constexpr const char* kOutOfMemory = "za malo pamieci";

// Memory may run out in any stage (a huge catalogue, say). The stage then
// fails with a text like any other failure, and what it held is released
// on the way out, so the run can go on or end with its line and pause.
template <class Stage>
auto orOutOfMemory(const Stage& stage) -> decltype(stage()) {
  try {
    return stage();
  } catch (const std::bad_alloc&) {
    return pw::fail(kOutOfMemory);
  }
}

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

int run(RunState& state, pw::SupportLog& log) {
  pw::enableANSI(pw::modServerHost());
  pw::printBanner(pw::modServerHost());
  pw::printBlankLine();

  pw::RunDeps deps;
  deps.fetchModList = [] {
    return orOutOfMemory([] { return pw::fetchModList(pw::modServerHost()); });
  };
  deps.findGame = [] { return pw::findGame(); };
  deps.installBepInEx = [&state](const std::string& gamePath, const pw::Mod& mod,
                                 const pw::FetchArchive& fetch) {
    return orOutOfMemory([&] { return state.installerFor(gamePath).installBepInEx(mod, fetch); });
  };
  deps.installMod = [&state](const std::string& gamePath, const pw::Mod& mod,
                             const pw::FetchArchive& fetch) {
    return orOutOfMemory([&] { return state.installerFor(gamePath).installMod(mod, fetch); });
  };
  deps.isUnchanged = [&state](const std::string& gamePath, const pw::Mod& mod, bool loader) {
    return orOutOfMemory([&]() -> pw::Result<bool> {
             return state.installerFor(gamePath).isUnchanged(
                 mod, loader ? pw::PackageKind::Loader : pw::PackageKind::Mod);
           })
        .value_or(false);
  };
  deps.recordedMods = [&state](const std::string& gamePath) {
    std::vector<std::string> names;
    for (const pw::RecordedPackage& package : state.installerFor(gamePath).record().Packages) {
      if (package.Kind == pw::PackageKind::Mod) names.push_back(package.FullName);
    }
    return names;
  };
  deps.removeMod = [&state](const std::string& gamePath, const std::string& fullName) {
    return orOutOfMemory([&] { return state.installerFor(gamePath).removeMod(fullName); });
  };
  deps.download = [](const pw::DownloadJob& job, const std::string& destPath,
                     const pw::DownloadProgress& progress) {
    return pw::downloadWithRetries(job, destPath, progress);
  };
  deps.downloadFolder = [&state](const std::string& gamePath) {
    return state.installerFor(gamePath).runTempDir();
  };
  deps.downloadsAtOnce = pw::downloadsAtOnce();
  deps.showProgress = pw::stdoutIsTerminal();
  // One scanner for every try at the prompt: answers that arrive together
  // (pasted, or piped) are taken one after another.
  auto input = std::make_shared<pw::LineScanner>(pw::readStdin);
  deps.readLine = [input] { return input->next(); };
  deps.dirExists = [](const std::string& path) { return pw::dirExists(path); };
  deps.fileExists = [](const std::string& path) {
    pw::Result<pw::EntryType> type = pw::entryType(path);
    return type && *type == pw::EntryType::File;
  };
  deps.preferLoaderInProton = [](const std::string& gamePath) {
    return pw::preferLoaderInProton(gamePath);
  };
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
  deps.log = &log;
  return pw::runInstaller(deps);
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
    RunState state;
    try {
      code = run(state, log);
    } catch (const std::bad_alloc&) {
      const std::string text = std::string("Instalacja przerwana: ") + kOutOfMemory;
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
