/*
 * Turns text about Steam into lists of strings: likely install folders, and the values found in
 * registry output, library lists and app manifests. The parsers work alike: they cut the input
 * into lines, skip those without the wanted key, take what follows it and drop empty results. They
 * know nothing of nesting, so a key counts wherever it stands. No state is kept and no error
 * reported; input without a match gives an empty list.
 */
#include "steam/steam_rules.h"

#include <unordered_set>

#include "util/path.h"
#include "util/text.h"

namespace pw {
namespace {

// The pieces are views into `text`, which has to outlive them. A '\r' before the '\n' stays on its
// line for the callers' trimming to remove. Text ending in '\n' gives one last empty line, which
// holds no key and is passed over.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The text after the first `key` on `line`, trimmed and with every double
// quote at either end removed.
std::string quotedValueAfter(std::string_view line, std::string_view key) {
  // `key` must be on the line, as both callers check first. With npos the sum would wrap round, to
  // 5 for a six-character key, and cut at the wrong place.
  std::string value = trimSpace(line.substr(line.find(key) + key.size()));
  std::size_t first = value.find_first_not_of('"');
  if (first == std::string::npos) return {};
  std::size_t last = value.find_last_not_of('"');
  return value.substr(first, last - first + 1);
}

std::string foldBackslashPairs(std::string_view text) {
  std::string folded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    folded += text[i];
    // Skipping the second half of a pair keeps it from opening another: five backslashes give
    // three, two from pairs and the odd one.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
  }
  return folded;
}

}  // namespace

std::vector<std::string> windowsSteamCandidates() {
  static constexpr std::string_view kDrives = "CDEFGH";
  static constexpr std::string_view kSuffixes[] = {
      "Program Files (x86)\\Steam", "Program Files\\Steam", "Steam", "Games\\Steam", "SteamLibrary",
  };
  std::vector<std::string> candidates;
  for (char drive : kDrives) {
    for (std::string_view suffix : kSuffixes) {
      candidates.push_back(std::string(1, drive) + ":\\" + std::string(suffix));
    }
  }
  return candidates;
}

std::vector<std::string> linuxSteamCandidates(std::string_view home) {
  if (home.empty()) return {};
  return {
      joinPathWith({home, ".steam/steam"}, '/'),
      joinPathWith({home, ".local/share/Steam"}, '/'),
      joinPathWith({home, ".var/app/com.valvesoftware.Steam/.local/share/Steam"}, '/'),
  };
}

std::vector<std::string> parseRegValues(std::string_view output, std::string_view name) {
  static constexpr std::string_view kMarker = "REG_SZ";
  std::vector<std::string> values;
  for (std::string_view line : splitLines(output)) {
    if (line.find(name) == std::string_view::npos) continue;
    std::string trimmed = trimSpace(line);
    // "REG_EXPAND_SZ" does not contain the marker, so values of that type are passed over.
    std::size_t marker = trimmed.find(kMarker);
    if (marker == std::string::npos) continue;
    std::string value = trimSpace(std::string_view(trimmed).substr(marker + kMarker.size()));
    if (!value.empty()) values.push_back(std::move(value));
  }
  return values;
}

std::vector<std::string> parseLibraryFolderPaths(std::string_view vdf) {
  static constexpr std::string_view kKey = "\"path\"";
  std::vector<std::string> paths;
  for (std::string_view line : splitLines(vdf)) {
    if (line.find(kKey) == std::string_view::npos) continue;
    std::string path = foldBackslashPairs(quotedValueAfter(line, kKey));
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

bool isAppManifestName(std::string_view name) {
  return name.starts_with("appmanifest_") && name.ends_with(".acf");
}

bool manifestMentionsGame(std::string_view manifest) {
  // One lowered copy serves both searches. The quotes in the second keep a word such as
  // "Repository" from matching.
  std::string lowered = toLowerSimple(manifest);
  return lowered.find("r.e.p.o") != std::string::npos ||
         lowered.find("\"repo\"") != std::string::npos;
}

std::vector<std::string> manifestInstallDirs(std::string_view manifest) {
  static constexpr std::string_view kKey = "\"installdir\"";
  std::vector<std::string> dirs;
  for (std::string_view line : splitLines(manifest)) {
    if (line.find(kKey) == std::string_view::npos) continue;
    // An empty value would join to steamapps\common itself, the folder of
    // every installed game, which is never the game's own folder.
    std::string dir = quotedValueAfter(line, kKey);
    if (!dir.empty()) dirs.push_back(std::move(dir));
  }
  return dirs;
}

std::vector<std::string> dedupeFoldingCase(const std::vector<std::string>& paths) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> unique;
  for (const std::string& path : paths) {
    // insert() reports false for a lowered text already held. Separators are not evened out, so
    // "D:\Steam" and "D:\Steam\" both stay.
    if (seen.insert(toLowerSimple(path)).second) unique.push_back(path);
  }
  return unique;
}

}  // namespace pw
