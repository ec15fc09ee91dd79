// The order of version texts made of dot-separated numbers.
#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace pw {

/// Orders two versions made of digit groups separated by single dots
/// ("1.2.0", "5.4.2100"), group by group as whole numbers of any length:
/// "1.10" is newer than "1.9", "01" equals "1", and a missing group counts
/// as 0 ("1.2" equals "1.2.0"). nullopt when either text is not such a
/// version (empty, a letter, a leading, trailing or doubled dot).
std::optional<std::strong_ordering> compareVersions(std::string_view a, std::string_view b);

/// True when `offered` is a version newer than `current` (compareVersions);
/// false when either is not a version.
bool isNewerVersion(std::string_view offered, std::string_view current);

}  // namespace pw
