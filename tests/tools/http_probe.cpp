// Drives the HTTP client and the download from the command line:
//   http_probe get <url> <time limit in ms> [allow-http]
//     prints "status <code>" and the body, or "error: <text>" (exit 1);
//     allow-http lets a redirect lead from https to http
//   http_probe download <url> <dest> <time limit in ms> [<stall limit in ms>]
//     prints "ok" or "error: <text>" (exit 1)
//   http_probe fetch <url> <dest> [allow-http]
//     the program's download, tried again as it does: "ok" or "error: <text>"
//   http_probe downloads <time limit in ms> <url> <dest> [<url> <dest> ...]
//     downloads one after another in one process, a line for each
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "install/download.h"
#include "net/http_client.h"
#include "platform/tool_main.h"

namespace {

int usage() {
  std::fputs(
      "usage: http_probe get <url> <ms> [allow-http] | download <url> <dest> <ms> [<stall ms>]"
      " | fetch <url> <dest> [allow-http] | downloads <ms> <url> <dest>...\n",
      stderr);
  return 2;
}

int probe(const std::vector<std::string>& args) {
  if ((args.size() == 4 || args.size() == 5) && args[1] == "get") {
    pw::GetOptions options;
    if (args.size() == 5) options.ToHttp = pw::RedirectToHttp::Allow;
    auto response =
        pw::httpGet(args[2], std::chrono::milliseconds(std::atol(args[3].c_str())), options);
    if (!response) {
      std::printf("error: %s\n", response.error().text().c_str());
      return 1;
    }
    std::printf("status %d\n", response->Status);
    std::fflush(stdout);
    char buffer[4096];
    for (;;) {
      auto n = response->Body->read(buffer, sizeof buffer);
      if (!n) {
        std::printf("\nerror: %s\n", n.error().text().c_str());
        return 1;
      }
      if (*n == 0) break;
      std::fwrite(buffer, 1, *n, stdout);
    }
    return 0;
  }
  if ((args.size() == 5 || args.size() == 6) && args[1] == "download") {
    pw::DownloadOptions options;
    if (args.size() == 6)
      options.StallLimit = std::chrono::milliseconds(std::atol(args[5].c_str()));
    auto done = pw::downloadFile(
        args[2], args[3], std::chrono::milliseconds(std::atol(args[4].c_str())), {}, options);
    if (!done) {
      std::printf("error: %s\n", done.error().text().c_str());
      return 1;
    }
    std::puts("ok");
    return 0;
  }
  if ((args.size() == 4 || args.size() == 5) && args[1] == "fetch") {
    pw::DownloadJob job{args[2],
                        args.size() == 5 ? pw::RedirectToHttp::Allow : pw::RedirectToHttp::Refuse};
    auto done = pw::downloadWithRetries(job, args[3]);
    if (!done) {
      std::printf("error: %s\n", done.error().text().c_str());
      return 1;
    }
    std::puts("ok");
    return 0;
  }
  if (args.size() >= 5 && args[1] == "downloads" && args.size() % 2 == 1) {
    auto limit = std::chrono::milliseconds(std::atol(args[2].c_str()));
    for (std::size_t i = 3; i + 1 < args.size(); i += 2) {
      auto done = pw::downloadFile(args[i], args[i + 1], limit);
      if (!done) {
        std::printf("error: %s\n", done.error().text().c_str());
        return 1;
      }
      std::puts("ok");
    }
    return 0;
  }
  return usage();
}

}  // namespace

int toolMain(const std::vector<std::string>& args) { return probe(args); }
