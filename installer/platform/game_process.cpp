/*
 * Compares and converts paths purely as text, without asking the file system: one function tests
 * whether a path lies below a folder, the other brings an argument into POSIX form.
 */
#include "platform/game_process.h"

#include "util/path.h"
#include "util/text.h"

namespace pw {

bool isInsideFolder(std::string_view folder, std::string_view path, char sep, bool ignoreCase) {
  while (folder.size() > 1 && folder.back() == sep) folder.remove_suffix(1);
  if (folder.empty() || path.size() <= folder.size() + 1) return false;
  // A matching prefix is not enough: for "C:\Game" and "C:\Games\x" the character at index 7 is
  // "s", not a separator.
  const std::string_view head = path.substr(0, folder.size());
  if (ignoreCase ? !equalFoldSimple(head, folder) : head != folder) return false;
  // A root folder ends in its separator already.
  return folder.back() == sep || path[folder.size()] == sep;
}

std::optional<std::string> argumentAsPosixPath(std::string_view argument) {
  if (argument.starts_with('/')) return std::string(argument);
  if (argument.size() >= 3 && (argument[0] == 'Z' || argument[0] == 'z') && argument[1] == ':' &&
      (argument[2] == '\\' || argument[2] == '/')) {
    // Dropping only the drive keeps the leading slash: "Z:\opt\a" becomes "/opt/a".
    std::string path(argument.substr(2));
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    return path;
  }
  return std::nullopt;
}

}  // namespace pw
