/*
 * Works out where a game's Proton prefix keeps user.reg and edits the text of that file in memory,
 * without touching the disk. withWinhttpOverride splits the text into lines that remember their
 * offsets, finds the overrides key, and copies the text around one replaced or inserted value. The
 * lines are views into the caller's text, so it must stay alive and unchanged during the edit.
 */
#include "steam/proton.h"

#include <vector>

#include "util/ascii.h"
#include "util/path.h"

namespace pw {
namespace {

constexpr std::string_view kGameAppId = "3241660";
// The key as Wine writes it in the file: each backslash doubled.
constexpr std::string_view kOverridesKey = "Software\\\\Wine\\\\DllOverrides";
constexpr std::string_view kValueName = "winhttp";
// The quotes belong to the data, because it is compared with the raw text after the equals sign.
constexpr std::string_view kValueData = "\"native,builtin\"";

struct Line {
  // Byte offset in the whole text, where an edit can cut it.
  std::size_t Start;
  std::string_view Text;  // without its line end
};

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Without this, data in a CRLF file would end in '\r' and never equal kValueData.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back({start, line});
    start = end + 1;
  }
  return lines;
}

// The key a section header "[<key>] <time>" names; empty for other lines.
std::string_view headerKey(std::string_view line) {
  if (!line.starts_with('[')) return {};
  std::size_t close = line.find(']');
  return close == std::string_view::npos ? std::string_view() : line.substr(1, close - 1);
}

// The name of a value line "\"<name>\"=<data>"; empty for other lines.
std::string_view valueName(std::string_view line) {
  if (!line.starts_with('"')) return {};
  std::size_t close = line.find("\"=", 1);
  return close == std::string_view::npos ? std::string_view() : line.substr(1, close - 1);
}

}  // namespace

std::optional<std::string> protonUserReg(std::string_view gamePath) {
  // Cleaned first, so that a path ending in a slash still has common as its parent.
  std::string game = cleanPathWith(gamePath, '/');
  std::string common = parentDirWith(game, '/');
  std::string steamapps = parentDirWith(common, '/');
  if (game == common || baseName(common) != "common" || baseName(steamapps) != "steamapps") {
    return std::nullopt;
  }
  return joinPathWith({steamapps, "compatdata", kGameAppId, "pfx", "user.reg"}, '/');
}

std::optional<std::string> withWinhttpOverride(std::string_view userReg, std::int64_t now) {
  const std::string_view eol = userReg.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string valueLine;
  valueLine.append("\"").append(kValueName).append("\"=").append(kValueData);
  std::vector<Line> lines = splitLines(userReg);
  std::optional<std::size_t> insertAt;  // where a new value line goes
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!equalsAsciiFold(headerKey(lines[i].Text), kOverridesKey)) continue;
    std::size_t j = i + 1;
    while (j < lines.size() && lines[j].Text.starts_with('#')) ++j;  // "#time=" and the like
    // The new value goes below the header's '#' lines, or at the end of the text when nothing
    // follows them.
    insertAt = j < lines.size() ? lines[j].Start : userReg.size();
    // Stops at the next header, so a winhttp value of another key is left alone.
    for (; j < lines.size() && headerKey(lines[j].Text).empty(); ++j) {
      if (!equalsAsciiFold(valueName(lines[j].Text), kValueName)) continue;
      // The 3 covers two quotes and the equals sign: "winhttp"= is 7 + 3 = 10 characters, so the
      // data starts at index 10.
      std::string_view data = lines[j].Text.substr(kValueName.size() + 3);
      if (data == kValueData) return std::nullopt;
      std::string out(userReg.substr(0, lines[j].Start));
      out.append(lines[j].Text.substr(0, kValueName.size() + 3)).append(kValueData);
      // Resumes right after the line's text, which keeps its own line end, '\r' included.
      out.append(userReg.substr(lines[j].Start + lines[j].Text.size()));
      return out;
    }
    break;
  }
  std::string out(userReg.substr(0, insertAt.value_or(userReg.size())));
  if (!insertAt) {
    // Ends an unfinished last line; the next append then adds the blank line before the new key.
    if (!out.empty() && !out.ends_with('\n')) out.append(eol);
    out.append(eol).append("[").append(kOverridesKey).append("] ").append(std::to_string(now));
    // insertAt at the end of an unfinished text means the header or a '#' line came last, and the
    // value must not be glued to it.
    out.append(eol);
  } else if (*insertAt == userReg.size() && !out.empty() && !out.ends_with('\n')) {
    out.append(eol);
  }
  out.append(valueLine).append(eol);
  out.append(userReg.substr(insertAt.value_or(userReg.size())));
  return out;
}

}  // namespace pw
