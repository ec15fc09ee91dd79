// The journal of a swap in the game folder: what a run that dies half way
// leaves for the next run to put back. Pure encoding, tested everywhere.
//
// The file is a sequence of texts, each ended by a NUL byte (no path holds
// one): a header, the kind of swap, its items, and "end". A file without
// its "end" was cut short while being written, before the swap began.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

/// One step of a loader merge, relative to the game folder.
struct JournalItem {
  /// A folder the merge makes (it was missing), or a file it moves in.
  bool IsFolder = false;
  std::string Relative;
  /// For a file: a file of that name was there and is set aside.
  bool HadOld = false;

  bool operator==(const JournalItem&) const = default;
};

struct Journal {
  /// A plugin folder swap, or a loader merge.
  bool IsLoader = false;
  /// Plugin folder swap: the package's folder name, and whether a folder of
  /// that name was there before.
  std::string FullName;
  bool HadOld = false;
  /// Loader merge: the package root relative to the staging folder (empty
  /// for the staging folder itself), and the steps in the order taken.
  std::string PackageRoot;
  std::vector<JournalItem> Items;

  bool operator==(const Journal&) const = default;
};

std::string encodeJournal(const Journal& journal);

/// The journal, or nullopt for a file that is cut short or not a journal.
std::optional<Journal> decodeJournal(std::string_view data);

}  // namespace pw
