// The journal of a swap in the game folder: what a run that dies half way
// leaves for the next run to put back. Pure encoding, tested everywhere.
//
// The file is a sequence of texts, each ended by a NUL byte (no path holds
// one): a header, the swap's steps, and "end". A file without its "end"
// was cut short while being written, before the swap began.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

/// A folder a package owns, replaced whole: the old one (when there was
/// one) is set aside, the new one (when the package has one) moved in.
struct JournalFolder {
  /// The folder, relative to the game folder.
  std::string Target;
  /// Where its new content stands, and where the old one is set aside,
  /// relative to the staging area.
  std::string Staged;
  std::string Aside;
  bool HadOld = false;
  bool HasNew = false;

  bool operator==(const JournalFolder&) const = default;
};

/// One file of a merge, or a folder the merge makes for it (it was
/// missing).
struct JournalItem {
  bool IsFolder = false;
  /// The target, relative to the game folder.
  std::string Relative;
  /// For a file: where it stands before it is moved in, relative to the
  /// staging area, and whether a file of its target's name was there and
  /// is set aside.
  std::string Staged;
  bool HadOld = false;

  bool operator==(const JournalItem&) const = default;
};

/// One package's swap: its folders first, then its merged files, each in
/// the order listed.
struct Journal {
  std::vector<JournalFolder> Folders;
  std::vector<JournalItem> Items;

  bool operator==(const Journal&) const = default;
};

std::string encodeJournal(const Journal& journal);

/// The journal, or nullopt for a file that is cut short or not a journal.
/// A journal of the program's earlier version (one plugin folder, or one
/// loader merge) is read into the same steps, with that version's places
/// in the staging area.
std::optional<Journal> decodeJournal(std::string_view data);

}  // namespace pw
