/*
 * Checks what the packages of one pack ask of each other and returns Polish problem lines, index
 * by index. lintDependencies settles once whether the pack has a loader and which package leads to
 * which, then gives each package its unmet dependencies first and a cycle through it last. Both
 * checks resolve names through parseDependency and packagesNamed, so they agree on splitting and
 * letter case. Packages are known by their index in the caller's vector, whose order must not
 * change during the run.
 */
#include "admin/package_dependencies.h"

#include <cstddef>
#include <optional>
#include <string_view>

#include "admin/catalogue_build.h"
#include "util/ascii.h"
#include "util/version_order.h"

namespace pw {
namespace {

// Both views point into the parsed text and are valid only as long as it is.
struct Dependency {
  std::string_view Name;
  std::string_view Version;  // empty: any version
};

Dependency parseDependency(std::string_view text) {
  const std::size_t dash = text.rfind('-');
  // "Owner-B-3.0" splits into "Owner-B" and "3.0". The npos test must come first: npos + 1 wraps
  // to 0, so the whole text would be tested as a version.
  if (dash == std::string_view::npos || !looksLikeVersion(text.substr(dash + 1))) return {text, {}};
  return {text.substr(0, dash), text.substr(dash + 1)};
}

bool isLoaderName(std::string_view name) {
  Mod named;
  named.FullName = std::string(name);
  return isLoaderPackage(named);
}

// The packages of the pack that `name` names.
std::vector<std::size_t> packagesNamed(const std::vector<PackageNeeds>& packages,
                                       std::string_view name) {
  // Several packages may share a name, in other versions or letter case, so all their indices are
  // returned.
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (equalsAsciiFold(packages[i].FullName, name)) found.push_back(i);
  }
  return found;
}

// The problem of one dependency of package `self`; empty when it is met.
std::string dependencyProblem(const std::vector<PackageNeeds>& packages, std::size_t self,
                              const std::string& text, bool packHasLoader) {
  const Dependency wanted = parseDependency(text);
  const std::vector<std::size_t> named = packagesNamed(packages, wanted.Name);
  for (std::size_t i : named) {
    // Comes before the version check, so Owner-A 1.0.0 asking for "Owner-A-2.0.0" has no problem.
    if (i == self) return {};
  }
  // Must precede the empty test, or a loader under another name would be reported as absent.
  if (isLoaderName(wanted.Name) && packHasLoader) return {};
  const std::string head = "zaleznosc " + text + ": ";
  if (named.empty()) return head + "nie ma jej wsrod paczek";
  std::optional<std::string_view> newest;
  for (std::size_t i : named) {
    const std::optional<std::strong_ordering> order =
        compareVersions(packages[i].Version, wanted.Version);
    // One package that is new enough, or whose version cannot be ordered, settles the dependency
    // even if others are older.
    if (!order || *order >= 0) return {};
    if (!newest || isNewerVersion(packages[i].Version, *newest)) newest = packages[i].Version;
  }
  // newest holds a value here: named is not empty, and a pass that does not return sets it.
  return head + "wsrod paczek jest tylko starsza wersja " + std::string(*newest);
}

// The packages each package depends on within the pack, itself left out.
std::vector<std::vector<std::size_t>> dependencyEdges(const std::vector<PackageNeeds>& packages) {
  // Versions play no part in the edges, so a cycle shows even through a package that is too old.
  std::vector<std::vector<std::size_t>> edges(packages.size());
  for (std::size_t i = 0; i < packages.size(); ++i) {
    for (const std::string& text : packages[i].Dependencies) {
      for (std::size_t j : packagesNamed(packages, parseDependency(text).Name)) {
        if (j != i) edges[i].push_back(j);
      }
    }
  }
  return edges;
}

// A shortest way from `start` back to itself, as "A -> B -> A"; empty when
// there is none.
std::string cycleThrough(const std::vector<PackageNeeds>& packages,
                         const std::vector<std::vector<std::size_t>>& edges, std::size_t start) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Serves both as the visited mark and as the way back for spelling out the path.
  std::vector<std::size_t> cameFrom(packages.size(), kNone);
  std::vector<std::size_t> queue{start};
  for (std::size_t next = 0; next < queue.size(); ++next) {
    const std::size_t at = queue[next];
    for (std::size_t to : edges[at]) {
      if (to == start) {
        std::string path = packages[start].FullName;
        // The path is built from its end: for A, B, C it grows from "A" to "C -> A" to "B -> C ->
        // A", and the return puts the leading "A" before it.
        for (std::size_t p = at; p != start; p = cameFrom[p]) {
          path.insert(0, packages[p].FullName + " -> ");
        }
        return packages[start].FullName + " -> " + path;
      }
      if (cameFrom[to] != kNone) continue;
      cameFrom[to] = at;
      queue.push_back(to);
    }
  }
  // Also the result for a package that only leads into a cycle, such as D needing A when D is not
  // part of the loop.
  return {};
}

}  // namespace

std::vector<Problems> lintDependencies(const std::vector<PackageNeeds>& packages) {
  bool packHasLoader = false;
  for (const PackageNeeds& package : packages) packHasLoader |= isLoaderName(package.FullName);
  std::vector<Problems> problems(packages.size());
  const std::vector<std::vector<std::size_t>> edges = dependencyEdges(packages);
  for (std::size_t i = 0; i < packages.size(); ++i) {
    for (const std::string& text : packages[i].Dependencies) {
      if (std::string problem = dependencyProblem(packages, i, text, packHasLoader);
          !problem.empty()) {
        problems[i].push_back(std::move(problem));
      }
    }
    if (std::string cycle = cycleThrough(packages, edges, i); !cycle.empty()) {
      problems[i].push_back("zaleznosci tworza cykl: " + cycle);
    }
  }
  return problems;
}

}  // namespace pw
