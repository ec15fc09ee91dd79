// Runs one installation for the end-to-end tests:
//   install_probe bepinex <game folder> <url>
//   install_probe mod <game folder> <url> <full name>
// Prints "OK" or the error's text on one line; exits 0 on success, 1 on an
// error and 2 on wrong usage.
#include <cstdio>
#include <filesystem>
#include <string>

#include "install.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr int kMaxArgs = 5;

int run(int argc, const std::string* args) {
  const bool loader = argc == 4 && args[1] == "bepinex";
  const bool mod = argc == 5 && args[1] == "mod";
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

#ifdef _WIN32
// Arguments arrive as UTF-16; the program works in UTF-8.
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // the line end stays "\n"
  std::string args[kMaxArgs];
  for (int i = 0; i < argc && i < kMaxArgs; i++) {
    const std::u8string utf8 = std::filesystem::path(argv[i]).u8string();
    args[i].assign(reinterpret_cast<const char*>(utf8.data()), utf8.size());
  }
  return run(argc, args);
}
#else
int main(int argc, char** argv) {
  std::string args[kMaxArgs];
  for (int i = 0; i < argc && i < kMaxArgs; i++) args[i] = argv[i];
  return run(argc, args);
}
#endif
