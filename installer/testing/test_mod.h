// For tests: catalogue entries written with their fields' names.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "catalogue/mod.h"

namespace pw::testing {

/// A catalogue entry with the fields a test names and the others empty:
/// testMod({.FullName = "Owner-A", .Version = "1.0"}). Given a `server`
/// ("https://cdn.example.com/"), its download address is
/// <server><FullName>.zip.
inline Mod testMod(Mod fields, std::string_view server = {}) {
  if (!server.empty()) fields.DownloadURL = std::string(server) + fields.FullName + ".zip";
  return fields;
}

}  // namespace pw::testing
