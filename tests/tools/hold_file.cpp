// Holds files open the way a running game holds its DLLs, for the
// end-to-end tests:
//   hold_file <path>...
// Opens every path (on Windows with no sharing at all, so that no one can
// write, rename or remove it), prints "held" and a line end, and keeps them
// open until standard input ends. Exits 1 when a path cannot be opened.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/tool_main.h"

#ifdef _WIN32
#include "platform/win32.h"
#endif

namespace {

#ifdef _WIN32
bool holdOpen(const std::string& path) {
  HANDLE handle = CreateFileW(pw::win::widen(path).c_str(), GENERIC_READ, /*dwShareMode=*/0,
                              /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
  return handle != INVALID_HANDLE_VALUE;  // closed when the process ends
}
#else
bool holdOpen(const std::string& path) { return std::fopen(path.c_str(), "rb") != nullptr; }
#endif

}  // namespace

int toolMain(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!holdOpen(args[i])) {
      std::fprintf(stderr, "cannot open %s\n", args[i].c_str());
      return 1;
    }
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
  return 0;
}
