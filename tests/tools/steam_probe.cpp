// Prints what the game discovery finds on this machine, for end-to-end
// tests: one "steam: <folder>" line per Steam folder in order, then
// "game: <folder>" (empty after the colon when none is found). Paths are
// written as UTF-8 bytes, lines end in "\n".
#include <cstdio>
#include <string>

#include "steam/steam.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

void printLine(const std::string& label, const std::string& value) {
  std::string line = label + ": " + value + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

int run() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  for (const std::string& steam : pw::findSteamPaths()) printLine("steam", steam);
  printLine("game", pw::findGamePath());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
int wmain() { return run(); }
#else
int main() { return run(); }
#endif
