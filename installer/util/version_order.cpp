#include "util/version_order.h"

#include <algorithm>
#include <vector>

namespace pw {
namespace {

// The digit groups of a version, leading zeros dropped; nullopt when the
// text is not one.
std::optional<std::vector<std::string_view>> versionGroups(std::string_view text) {
  std::vector<std::string_view> groups;
  for (;;) {
    const std::size_t dot = text.find('.');
    std::string_view group = text.substr(0, dot);
    if (group.empty() || group.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    group.remove_prefix(std::min(group.find_first_not_of('0'), group.size()));
    groups.push_back(group);
    if (dot == std::string_view::npos) return groups;
    text.remove_prefix(dot + 1);
  }
}

// Two numbers written without leading zeros: the longer is the larger, and
// digits decide between equal lengths. No number is ever too long.
std::strong_ordering compareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<std::strong_ordering> compareVersions(std::string_view a, std::string_view b) {
  const std::optional<std::vector<std::string_view>> left = versionGroups(a);
  const std::optional<std::vector<std::string_view>> right = versionGroups(b);
  if (!left || !right) return std::nullopt;
  const std::size_t count = std::max(left->size(), right->size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view x = i < left->size() ? (*left)[i] : std::string_view();
    const std::string_view y = i < right->size() ? (*right)[i] : std::string_view();
    if (std::strong_ordering order = compareNumbers(x, y); order != 0) return order;
  }
  return std::strong_ordering::equal;
}

bool isNewerVersion(std::string_view offered, std::string_view current) {
  return compareVersions(offered, current) == std::strong_ordering::greater;
}

}  // namespace pw
