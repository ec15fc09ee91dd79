// The entry of pakwright-catalogue: the arguments as UTF-8 (on Windows they
// arrive as UTF-16) and the output streams, byte for byte.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue_tool.h"
#include "console.h"
#include "interrupt.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

void writeStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int runTool(const std::vector<std::string>& args) {
  // A check's downloads folder goes also when the run is interrupted.
  pw::watchInterrupts();
  return pw::runCatalogueTool(args, {pw::writeStdout, writeStderr});
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const std::u8string utf8 = std::filesystem::path(argv[i]).u8string();
    args.emplace_back(reinterpret_cast<const char*>(utf8.data()), utf8.size());
  }
  _setmode(_fileno(stderr), _O_BINARY);
  return runTool(args);
}
#else
int main(int argc, char** argv) { return runTool(std::vector<std::string>(argv, argv + argc)); }
#endif
