#include "util/long_path.h"

namespace pw {
namespace {

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// The "\\?\" form is taken literally, so it must hold backslashes only.
std::wstring backslashes(std::wstring_view path) {
  std::wstring out(path);
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

}  // namespace

std::size_t ordinaryPathLimit(PathUse use) {
  constexpr std::size_t kMaxPath = 260;
  // CreateDirectoryW refuses paths that leave no room for an 8.3 name
  // ("\" plus 8.3 plus the null): MAX_PATH less 12.
  return use == PathUse::MakeDirectory ? kMaxPath - 13 : kMaxPath - 1;
}

bool isDevicePath(std::wstring_view path) {
  return path.size() >= 4 && isSep(path[0]) && isSep(path[1]) &&
         (path[2] == L'?' || path[2] == L'.') && isSep(path[3]);
}

std::wstring extendedLengthForm(std::wstring_view fullPath) {
  if (isDevicePath(fullPath)) return std::wstring(fullPath);
  const bool drive = fullPath.size() >= 3 && fullPath[1] == L':' && isSep(fullPath[2]);
  if (drive) return L"\\\\?\\" + backslashes(fullPath);
  const bool share =
      fullPath.size() >= 3 && isSep(fullPath[0]) && isSep(fullPath[1]) && !isSep(fullPath[2]);
  if (share) return L"\\\\?\\UNC\\" + backslashes(fullPath.substr(2));
  return std::wstring(fullPath);
}

std::wstring chooseApiPath(std::wstring_view path, std::wstring_view fullPath, PathUse use) {
  if (isDevicePath(path) || fullPath.empty() || fullPath.size() <= ordinaryPathLimit(use))
    return std::wstring(path);
  return extendedLengthForm(fullPath);
}

}  // namespace pw
