/*
 * Sorts archive entries into package parts by their leading folder names, without touching the
 * disk. Both placeModEntry and isConfigPath split the path into elements first, so either
 * separator works and doubled or trailing ones do not matter.
 */
#include "install/placement.h"

#include <vector>

#include "install/install.h"
#include "util/ascii.h"

namespace pw {
namespace {

// The elements are views into `path`, which must outlive them. Empty ones are dropped: "a//b/"
// gives "a" and "b".
std::vector<std::string_view> splitElements(std::string_view path) {
  std::vector<std::string_view> elements;
  while (!path.empty()) {
    const std::size_t end = path.find_first_of("/\\");
    if (end != 0) elements.push_back(path.substr(0, end));
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return elements;
}

// With `from` equal to the number of elements the result is empty, which is how a part's own
// folder is expressed.
std::string joinElements(const std::vector<std::string_view>& elements, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < elements.size(); ++i) {
    if (i > from) out += '/';
    out += elements[i];
  }
  return out;
}

constexpr std::array<PackagePart, 5> kAllParts = {PackagePart::Plugins, PackagePart::Patchers,
                                                  PackagePart::Core, PackagePart::Monomod,
                                                  PackagePart::Config};

}  // namespace

std::string_view partFolderName(PackagePart part) {
  switch (part) {
    case PackagePart::Plugins:
      return "plugins";
    case PackagePart::Patchers:
      return "patchers";
    case PackagePart::Core:
      return "core";
    case PackagePart::Monomod:
      return "monomod";
    case PackagePart::Config:
      return "config";
  }
  return "plugins";
}

std::optional<PlacedEntry> placeModEntry(std::string_view name, bool directory) {
  const std::vector<std::string_view> elements = splitElements(name);
  if (!directory && !elements.empty() &&
      packageMetadataFiles().contains(std::string(elements.back())))
    return std::nullopt;
  // Only a folder counts as "BepInEx" or a part: a file of that name is
  // an ordinary file of the package.
  const std::size_t folders =
      directory ? elements.size() : elements.size() - (elements.empty() ? 0 : 1);
  std::size_t first = 0;
  // For the file "BepInEx/Patchers/X/a.dll", `folders` is 3 and `first` becomes 1; the second
  // element then matches Patchers, leaving "X/a.dll".
  if (folders > 0 && equalsAsciiFold(elements[0], "BepInEx")) first = 1;
  if (folders > first) {
    for (PackagePart part : kAllParts) {
      if (equalsAsciiFold(elements[first], partFolderName(part)))
        return PlacedEntry{part, joinElements(elements, first + 1)};
    }
  }
  return PlacedEntry{PackagePart::Plugins, joinElements(elements, first)};
}

bool isConfigPath(std::string_view relative) {
  const std::vector<std::string_view> elements = splitElements(relative);
  // Three elements are the least a file inside the folder can have, so "BepInEx/config" itself
  // does not count.
  return elements.size() >= 3 && equalsAsciiFold(elements[0], "BepInEx") &&
         equalsAsciiFold(elements[1], "config");
}

}  // namespace pw
