// Runs one installation for the end-to-end tests:
//   install_probe bepinex <game folder> <url>
//   install_probe mod <game folder> <url> <full name>
// Prints "OK" or the error's text on one line; exits 0 on success, 1 on an
// error and 2 on wrong usage.
#include <cstdio>
#include <string>
#include <vector>

#include "install/install.h"
#include "platform/tool_main.h"

namespace {

int run(const std::vector<std::string>& args) {
  const bool loader = args.size() == 4 && args[1] == "bepinex";
  const bool mod = args.size() == 5 && args[1] == "mod";
  if (!loader && !mod) {
    std::fputs("usage: install_probe bepinex <game> <url> | mod <game> <url> <full name>\n",
               stderr);
    return 2;
  }
  pw::Mod package;
  package.DownloadURL = args[3];
  if (mod) package.FullName = args[4];
  pw::Status status =
      loader ? pw::installBepInEx(args[2], package) : pw::installMod(args[2], package);
  const std::string line = (status ? std::string("OK") : status.error().text()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return status ? 0 : 1;
}

}  // namespace

int toolMain(const std::vector<std::string>& args) { return run(args); }
