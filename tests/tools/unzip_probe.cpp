// Runs unzip() once for the end-to-end tests: unzip_probe <archive> <dest>.
// Prints "OK" or the error's text on one line; exits 0 on success, 1 on an
// error and 2 on wrong usage.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/tool_main.h"
#include "zip/unzip.h"

namespace {

int run(const std::vector<std::string>& args) {
  if (args.size() != 3) {
    std::fputs("usage: unzip_probe <archive> <dest>\n", stderr);
    return 2;
  }
  pw::Status status = pw::unzip(args[1], args[2]);
  const std::string line = (status ? std::string("OK") : status.error().text()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return status ? 0 : 1;
}

}  // namespace

int toolMain(const std::vector<std::string>& args) { return run(args); }
