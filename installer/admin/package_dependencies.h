// What packages need of each other: the "dependencies" of their
// manifest.json, checked against the packages of one pack.
#pragma once

#include <string>
#include <vector>

#include "admin/package_lint.h"

namespace pw {

/// One package of the pack as its dependencies are checked.
struct PackageNeeds {
  std::string FullName;  // as the catalogue lists it ("Owner-Name")
  std::string Version;
  /// The manifest's "dependencies": "Owner-Name-Version" each, the version
  /// being the last dash-separated part when it looks like one.
  std::vector<std::string> Dependencies;
};

/// The problems of each package's dependencies, index by index:
///   - a dependency that no package of the pack is (names compared letter
///     case aside, as lintPackageNames does);
///   - one present only in versions older than it asks (compareVersions;
///     versions that are not dot-separated numbers are not compared);
///   - a cycle of dependencies through the package, named package by
///     package.
/// A dependency on a loader package (isLoaderPackage by its name) is met
/// by any loader package of the pack, whatever its name and version. A
/// package that names itself is passed over.
std::vector<Problems> lintDependencies(const std::vector<PackageNeeds>& packages);

}  // namespace pw
