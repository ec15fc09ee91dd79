#include "util/exe_lookup.h"

#include <optional>
#include <vector>

#include "util/ascii.h"
#include "util/path.h"

namespace pw {
namespace {

std::vector<std::string> splitList(std::string_view list, char separator) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(separator, start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) items.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

class Lookup {
 public:
  Lookup(std::string_view name, const ExeLookupEnv& env) : name_(name), env_(env) {
    windows_ = env.Flavor == ExeFlavor::Windows;
    separator_ = windows_ ? '\\' : '/';
    if (windows_) {
      extensions_ = splitList(env.PathExt, ';');
      if (extensions_.empty()) extensions_ = {".com", ".exe", ".bat", ".cmd"};
    } else {
      extensions_ = {""};
    }
  }

  // The first runnable file named name_ plus an extension inside `dir`.
  std::optional<std::string> findIn(std::string_view dir) const {
    for (const std::string& ext : extensions_) {
      std::string candidate = joinPathWith({dir, name_ + ext}, separator_);
      if (env_.IsExecutable && env_.IsExecutable(candidate)) return candidate;
    }
    return std::nullopt;
  }

  bool sameFile(const std::string& a, const std::string& b) const {
    if (env_.SameFile) return env_.SameFile(a, b);
    return windows_ ? equalsAsciiFold(a, b) : a == b;
  }

  Result<std::string> run() const {
    // Windows itself would start a tool found in the current directory
    // before searching PATH; a file planted there (a download folder, say)
    // must never be run in place of the system's tool.
    std::optional<std::string> inCurrentDir;
    if (windows_ && !env_.NoDefaultCurrentDir) {
      inCurrentDir = findIn(env_.CurrentDir);
    }
    for (const std::string& dir : splitList(env_.Path, windows_ ? ';' : ':')) {
      std::optional<std::string> match = findIn(dir);
      if (!match) continue;
      if (inCurrentDir && !sameFile(*inCurrentDir, *match)) return refuseCurrentDir(*inCurrentDir);
      // A relative entry resolves against whatever the current directory
      // happens to be, which is no trusted place either.
      if (!isAbsolutePath(dir, env_.Flavor)) {
        return fail(name_ + ": found through the relative PATH entry \"" + dir + "\": not run");
      }
      return *match;
    }
    if (inCurrentDir) return refuseCurrentDir(*inCurrentDir);
    return fail(name_ + ": executable file not found in PATH");
  }

 private:
  Result<std::string> refuseCurrentDir(const std::string& path) const {
    return fail(name_ + ": " + path + " lies in the current directory: not run");
  }

  std::string name_;
  const ExeLookupEnv& env_;
  bool windows_ = false;
  char separator_ = '/';
  std::vector<std::string> extensions_;
};

}  // namespace

bool isAbsolutePath(std::string_view path, ExeFlavor flavor) {
  auto isSep = [](char c) { return c == '\\' || c == '/'; };
  if (flavor == ExeFlavor::Posix) return !path.empty() && path[0] == '/';
  if (path.size() >= 3 && path[1] == ':' && isSep(path[2])) {
    char d = path[0];
    return (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z');
  }
  return path.size() >= 2 && isSep(path[0]) && isSep(path[1]);
}

Result<std::string> findExecutable(std::string_view name, const ExeLookupEnv& env) {
  return Lookup(name, env).run();
}

}  // namespace pw
