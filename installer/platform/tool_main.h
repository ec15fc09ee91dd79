// The entry point of command-line programs (pakwright-catalogue and the test
// tools): the arguments as UTF-8 (on Windows they arrive as UTF-16) and
// standard output and standard error in binary mode, so that what a program
// prints arrives byte for byte. Included by the one file that defines
// toolMain.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

/// The tool's work; args[0] is the program's own name.
int toolMain(const std::vector<std::string>& args);

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const std::u8string utf8 = std::filesystem::path(argv[i]).u8string();
    args.emplace_back(reinterpret_cast<const char*>(utf8.data()), utf8.size());
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return toolMain(args);
}
#else
int main(int argc, char** argv) { return toolMain(std::vector<std::string>(argv, argv + argc)); }
#endif
