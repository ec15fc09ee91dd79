// The running game on POSIX systems, through /proc: a process whose
// executable lies in the game folder, or whose command line names a file in
// it (a game started through Wine or Proton runs as the loader of Windows
// programs, with the game's path among its arguments).
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/game_process.h"
#include "util/path.h"

namespace pw {
namespace {

bool isPid(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// The game folder as given and with its links resolved: a process names it
// either way.
std::vector<std::string> folderForms(const std::string& gamePath) {
  std::vector<std::string> forms;
  char resolved[PATH_MAX];
  if (realpath(gamePath.c_str(), resolved) != nullptr) forms.push_back(resolved);
  if (gamePath.starts_with('/')) forms.push_back(cleanPath(gamePath));
  return forms;
}

bool namesFileIn(const std::vector<std::string>& forms, const std::string& path) {
  const std::string clean = cleanPath(path);
  for (const std::string& folder : forms) {
    if (isInsideFolder(folder, clean, '/', /*ignoreCase=*/false)) return true;
  }
  return false;
}

bool runsFrom(const std::string& pid, const std::vector<std::string>& forms) {
  const std::string proc = "/proc/" + pid;
  char target[PATH_MAX];
  ssize_t n = readlink((proc + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0 && namesFileIn(forms, std::string(target, static_cast<std::size_t>(n)))) return true;
  Result<std::string> cmdline = readFile(proc + "/cmdline");
  if (!cmdline) return false;
  std::string_view rest = *cmdline;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    std::optional<std::string> path = argumentAsPosixPath(rest.substr(0, end));
    if (path && namesFileIn(forms, *path)) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

bool gameRunningFrom(const std::string& gamePath) {
  const std::vector<std::string> forms = folderForms(gamePath);
  if (forms.empty()) return false;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  const std::string self = std::to_string(getpid());
  bool running = false;
  while (const dirent* entry = readdir(proc)) {
    if (!isPid(entry->d_name) || self == entry->d_name) continue;
    if (runsFrom(entry->d_name, forms)) {
      running = true;
      break;
    }
  }
  closedir(proc);
  return running;
}

}  // namespace pw
