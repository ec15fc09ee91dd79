#include "util/path.h"

#include <cstddef>
#include <string>

#include "util/ascii.h"

namespace pw {
namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

// Whether path starts with prefix, letter case and the kind of separator
// ignored, and the prefix is followed by a separator or the end.
bool hasPrefixFold(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = path[i], b = prefix[i];
    if (isSep(b)) {
      if (!isSep(a)) return false;
      continue;
    }
    if (asciiUpper(a) != asciiUpper(b)) return false;
  }
  return path.size() == prefix.size() || isSep(path[prefix.size()]);
}

// Length of "\\server\share" counted from where the server name starts.
std::size_t uncLength(std::string_view path, std::size_t start) {
  int separators = 0;
  for (std::size_t i = start; i < path.size(); ++i) {
    if (isSep(path[i]) && ++separators == 2) return i;
  }
  return path.size();
}

// The volume prefix that cleaning never touches: "C:", "\\server\share",
// or a device path such as "\\?\C:" and "\\?\UNC\server\share".
std::size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.empty() || !isSep(path[0])) return 0;
  if (hasPrefixFold(path, "\\\\.\\UNC") || hasPrefixFold(path, "\\\\?\\UNC"))
    return uncLength(path, 8);
  if (hasPrefixFold(path, "\\\\.") || hasPrefixFold(path, "\\\\?") || hasPrefixFold(path, "\\??")) {
    if (path.size() == 3) return 3;
    // The device name runs up to the next separator: "\\?\C:" in "\\?\C:\x".
    for (std::size_t i = 4; i < path.size(); ++i) {
      if (isSep(path[i])) return i;
    }
    return path.size();
  }
  if (path.size() >= 2 && isSep(path[1])) return uncLength(path, 2);
  return 0;
}

std::string withSeparator(std::string_view text, char sep) {
  std::string out(text);
  for (char& c : out) {
    if (isSep(c)) c = sep;
  }
  return out;
}

}  // namespace

std::string cleanPathWith(std::string_view original, char sep) {
  const std::size_t volume = volumeLength(original);
  const std::string_view path = original.substr(volume);
  if (path.empty()) {
    // "\\server\share" stays as it is; "C:" means the drive's current
    // folder, so it becomes "C:." just as "" becomes ".".
    if (volume > 1 && isSep(original[0]) && isSep(original[1])) return withSeparator(original, sep);
    return withSeparator(original, sep) + ".";
  }

  // The element text is built with '\\' and converted at the end, so that
  // "out equals the start of path" can be asked byte for byte below.
  const bool rooted = isSep(path[0]);
  std::string out;
  std::size_t r = 0;
  std::size_t dotdot = 0;  // out[0, dotdot) holds ".." elements or the root
  if (rooted) {
    out.push_back('\\');
    r = dotdot = 1;
  }
  const std::size_t n = path.size();
  while (r < n) {
    if (isSep(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSep(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSep(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '\\') out.pop_back();
        // The separator before the removed element goes too, except the root's.
        if (out.size() > dotdot && out.back() == '\\') out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out.push_back('\\');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('\\');
      while (r < n && !isSep(path[r])) out.push_back(path[r++]);
    }
  }
  if (out.empty()) out.push_back('.');

  // A cleaned relative path must not turn into a volume: "a\..\c:x" would
  // read as the drive c:, and "\a\..\??\c:" as a device path. A leading ".\"
  // or "\." keeps the meaning. Output that is just the start of the input
  // already had this form and is left alone.
  if (volume == 0 && out != path.substr(0, out.size())) {
    for (char c : out) {
      if (c == '\\') break;
      if (c == ':') {
        out.insert(0, ".\\");
        break;
      }
    }
    if (out.size() >= 3 && out[0] == '\\' && out[1] == '?' && out[2] == '?') out.insert(0, "\\.");
  }
  return withSeparator(original.substr(0, volume), sep) + withSeparator(out, sep);
}

std::string joinPathWith(std::initializer_list<std::string_view> elements, char sep) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined.push_back(sep);
    joined += element;
  }
  if (joined.empty()) return joined;
  return cleanPathWith(joined, sep);
}

std::string_view baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSep(path.back())) path.remove_suffix(1);
  path.remove_prefix(volumeLength(path));
  std::size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return kPathSeparator == '\\' ? "\\" : "/";
  return path;
}

std::string parentDirWith(std::string_view path, char sep) {
  const std::size_t volume = volumeLength(path);
  std::size_t i = path.size();
  while (i > volume && !isSep(path[i - 1])) --i;
  std::string dir = cleanPathWith(path.substr(volume, i - volume), sep);
  // For "\\server\share" the share itself is the parent of its top entries.
  if (dir == "." && volume > 2) return withSeparator(path.substr(0, volume), sep);
  return withSeparator(path.substr(0, volume), sep) + dir;
}

bool isWindowsDeviceName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upperStem;
  for (char c : stem) upperStem += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  if (upperStem == "CON" || upperStem == "PRN" || upperStem == "AUX" || upperStem == "NUL")
    return true;
  if (upperStem.size() < 4) return false;
  const std::string_view kind = std::string_view(upperStem).substr(0, 3);
  if (kind != "COM" && kind != "LPT") return false;
  const std::string_view number = std::string_view(upperStem).substr(3);
  // The superscript digits ¹ ² ³ count as well.
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace pw
