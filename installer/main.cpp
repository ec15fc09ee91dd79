// The program's entry: console set-up and banner, then the run, then the
// closing pause that ends the process with the run's exit code.
#include <memory>
#include <string>
#include <utility>

#include "catalogue.h"
#include "console.h"
#include "fs.h"
#include "install.h"
#include "run.h"
#include "server_host.h"
#include "steam.h"

namespace {

[[noreturn]] void runProgram() {
  pw::enableANSI();
  pw::printBanner();
  pw::printBlankLine();

  pw::RunDeps deps;
  deps.fetchModList = [] { return pw::fetchModList(); };
  deps.findGamePath = [] { return pw::findGamePath(); };
  deps.installBepInEx = [](const std::string& gamePath, pw::Mod mod) {
    return pw::installBepInEx(gamePath, std::move(mod));
  };
  deps.installMod = [](const std::string& gamePath, pw::Mod mod) {
    return pw::installMod(gamePath, std::move(mod));
  };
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
  deps.serverHost = pw::modServerHost();
  pw::waitExit(pw::runInstaller(deps));
}

}  // namespace

// The program takes no arguments; on Windows the wide entry point keeps the
// C runtime from converting anything through the ANSI code page.
#ifdef _WIN32
int wmain() { runProgram(); }
#else
int main() { runProgram(); }
#endif
