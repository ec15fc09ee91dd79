// The catalogue document's JSON form, decoded into its records.
#pragma once

#include <cstddef>

#include "catalogue/mod.h"
#include "util/error.h"
#include "util/json.h"

namespace pw {

/// The most bytes of (decoded) body that a catalogue document may take, up
/// to the end of its first value.
inline constexpr std::size_t kCatalogueMaxSize = 64 * 1024 * 1024;

/// The most packages a catalogue may list.
inline constexpr std::size_t kCatalogueMaxEntries = 10'000;

/// Decodes the catalogue document, the first JSON value of `source`: an
/// object or null (an empty catalogue). Keys match fields exactly, else
/// under simple case folding; other keys are skipped with their values;
/// null leaves a field empty and a null entry is an empty Mod in its place.
/// The optional "installer" key is an object of three text fields
/// ("version", "downloadUrl", "sha256") or null.
/// A JSON type that does not fit fails the whole catalogue, the first in
/// document order being reported ("json: cannot decode number into
/// ModList.mods[2].version of type string"); see also readJsonValue.
/// A document that runs past kCatalogueMaxSize bytes fails with
/// "lista modow jest za duza (ponad 64 MiB)", one that lists more than
/// kCatalogueMaxEntries packages with "lista modow ma za duzo paczek (ponad
/// 10000)" (checked at the entry past the cap, so an earlier fault is the
/// one reported); both of ErrorKind::TooLarge. The entries take no more
/// room than they hold: the sequence is sized to their number.
[[nodiscard]] Result<ModList> decodeModList(ByteSource& source);

}  // namespace pw
