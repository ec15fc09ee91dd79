// The catalogue's records, shared by the run and the installers.
#pragma once

#include <string>
#include <vector>

namespace pw {

/// One catalogue entry. A field the catalogue leaves out or gives as null
/// is empty.
struct Mod {
  std::string FullName;
  std::string Name;
  std::string Owner;
  std::string Version;
  std::string DownloadURL;
  std::string Description;
};

/// The catalogue document.
struct ModList {
  std::vector<Mod> Mods;
  std::string UpdatedAt;
};

}  // namespace pw
