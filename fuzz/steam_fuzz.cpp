// The Steam text parsers (reg output, libraryfolders.vdf, app manifests)
// on any text: no crash, and no empty value handed on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "steam/steam_rules.h"

namespace {

// The parser's name goes first in the failure message, so a crash shows which of the parsers
// handed on the empty string.
void expectNoEmpty(const std::vector<std::string>& values, std::string_view parser) {
  for (const std::string& v : values) {
    if (v.empty()) pw::fuzz::failProperty(parser, "gave an empty value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pw::fuzz::asText(data, size);
  std::vector<std::string> reg = pw::parseRegValues(text, "InstallPath");
  expectNoEmpty(reg, "parseRegValues");
  const auto steamPaths = pw::parseRegValues(text, "SteamPath");
  expectNoEmpty(steamPaths, "parseRegValues");
  // Both value names feed one list, so the folding below also meets values that the same text
  // yields twice.
  reg.insert(reg.end(), steamPaths.begin(), steamPaths.end());
  const auto libraries = pw::parseLibraryFolderPaths(text);
  expectNoEmpty(libraries, "parseLibraryFolderPaths");
  const auto dirs = pw::manifestInstallDirs(text);
  expectNoEmpty(dirs, "manifestInstallDirs");
  (void)pw::manifestMentionsGame(text);
  (void)pw::isAppManifestName(text);

  std::vector<std::string> all = reg;
  all.insert(all.end(), libraries.begin(), libraries.end());
  const auto unique = pw::dedupeFoldingCase(all);
  if (unique.size() > all.size()) pw::fuzz::failProperty("dedupeFoldingCase added paths");
  // The vectors are compared element by element, so a second pass must keep the order and spelling
  // of the first result as well as its length.
  if (pw::dedupeFoldingCase(unique) != unique) {
    pw::fuzz::failProperty("dedupeFoldingCase is not idempotent");
  }
  // Text that no parser recognises is a normal outcome; a broken property aborts before this
  // point.
  return 0;
}
