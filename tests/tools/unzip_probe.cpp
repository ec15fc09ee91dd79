// Runs unzip() once for the end-to-end tests: unzip_probe <archive> <dest>.
// Prints "OK" or the error's text on one line; exits 0 on success, 1 on an
// error and 2 on wrong usage.
#include <cstdio>
#include <filesystem>
#include <string>

#include "unzip.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

int run(int argc, const std::string* args) {
  if (argc != 3) {
    std::fputs("usage: unzip_probe <archive> <dest>\n", stderr);
    return 2;
  }
  pw::Status status = pw::unzip(args[1], args[2]);
  const std::string line = (status ? std::string("OK") : status.error().text()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return status ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
// Arguments arrive as UTF-16; the program works in UTF-8.
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // the line end stays "\n"
  std::string args[3];
  for (int i = 0; i < argc && i < 3; i++) {
    const std::u8string utf8 = std::filesystem::path(argv[i]).u8string();
    args[i].assign(reinterpret_cast<const char*>(utf8.data()), utf8.size());
  }
  return run(argc, args);
}
#else
int main(int argc, char** argv) {
  std::string args[3];
  for (int i = 0; i < argc && i < 3; i++) args[i] = argv[i];
  return run(argc, args);
}
#endif
