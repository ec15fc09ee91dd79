/*
 * Turns a Journal into a flat run of NUL-ended texts and back. Encoding writes a header, one
 * record for each folder swap and item, then an end mark. Decoding picks a parser by the header,
 * and both parsers fill the same Journal type, so callers need not know which format was stored.
 * Fields carry no names, so they must be read in exactly the order they were written. Malformed
 * input yields nullopt, not a partly filled journal.
 */
#include "install/journal.h"

#include "util/path.h"

namespace pw {
namespace {

constexpr std::string_view kHeader = "pakwright-journal 2";
constexpr std::string_view kOldHeader = "pakwright-journal 1";
constexpr std::string_view kEnd = "end";

// The text must hold no NUL itself, or the reader would end the field there and take the rest as
// the next one.
void put(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back('\0');
}

void putFlag(std::string& out, bool flag, std::string_view yes) { put(out, flag ? yes : "none"); }

// Reads the NUL-ended texts one by one.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  // From "old\0end\0" this returns "old" and leaves "end\0". A last text without its NUL counts as
  // missing, so data cut off mid-field is refused. The result points into the caller's buffer and
  // must not outlive it.
  std::optional<std::string_view> next() {
    const std::size_t end = data_.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view text = data_.substr(0, end);
    data_.remove_prefix(end + 1);
    return text;
  }
  // A missing text equals neither word, so it ends as nullopt just like an unknown one.
  std::optional<bool> nextFlag(std::string_view yes) {
    std::optional<std::string_view> text = next();
    if (text == yes) return true;
    if (text == "none") return false;
    return std::nullopt;
  }
  std::optional<std::string> nextPath() {
    std::optional<std::string_view> text = next();
    if (!text || text->empty()) return std::nullopt;
    return std::string(*text);
  }
  bool atEnd() const { return data_.empty(); }

 private:
  std::string_view data_;
};

bool readFolder(Reader& in, Journal& journal) {
  std::optional<std::string> target = in.nextPath();
  std::optional<std::string_view> staged = in.next();  // empty when nothing new comes
  std::optional<std::string> aside = in.nextPath();
  std::optional<bool> hadOld = in.nextFlag("old");
  std::optional<bool> hasNew = in.nextFlag("new");
  // The last test ties the two fields together: an empty staged path must come with "none", and a
  // filled one with "new".
  if (!target || !staged || !aside || !hadOld || !hasNew || staged->empty() == *hasNew)
    return false;
  journal.Folders.push_back({*target, std::string(*staged), *aside, *hadOld, *hasNew});
  return true;
}

bool readItem(Reader& in, Journal& journal, bool isFolder) {
  JournalItem item;
  item.IsFolder = isFolder;
  std::optional<std::string> relative = in.nextPath();
  if (!relative) return false;
  item.Relative = *relative;
  // A folder record ends after its relative path; reading on would swallow the next record's kind.
  if (!isFolder) {
    std::optional<std::string> staged = in.nextPath();
    std::optional<bool> hadOld = in.nextFlag("old");
    if (!staged || !hadOld) return false;
    item.Staged = *staged;
    item.HadOld = *hadOld;
  }
  journal.Items.push_back(std::move(item));
  return true;
}

std::optional<Journal> decodeCurrent(Reader& in) {
  Journal journal;
  for (;;) {
    std::optional<std::string_view> kind = in.next();
    if (!kind) return std::nullopt;
    if (*kind == kEnd) return in.atEnd() ? std::optional<Journal>(journal) : std::nullopt;
    // Stays false for an unknown kind, which rejects the whole journal.
    bool ok = false;
    if (*kind == "swap") {
      ok = readFolder(in, journal);
    } else if (*kind == "folder" || *kind == "file") {
      ok = readItem(in, journal, *kind == "folder");
    }
    if (!ok) return std::nullopt;
  }
}

// The earlier version swapped one plugin folder from stage\new, setting the
// old one aside as stage\old, or merged a loader from a package root in
// stage\new, its files set aside below stage\old as now.
std::optional<Journal> decodeOld(Reader& in) {
  std::optional<std::string_view> kind = in.next();
  Journal journal;
  if (kind == "plugin") {
    std::optional<std::string> name = in.nextPath();
    std::optional<bool> hadOld = in.nextFlag("old");
    if (!name || !hadOld || in.next() != kEnd || !in.atEnd()) return std::nullopt;
    // This format stores just the name and one flag, so the paths are filled in here and HasNew is
    // always true.
    journal.Folders.push_back(
        {joinPath({"BepInEx", "plugins", *name}), "new", "old", *hadOld, true});
    return journal;
  }
  if (kind != "loader") return std::nullopt;
  // Read with next() rather than nextPath() because an empty root is accepted.
  std::optional<std::string_view> root = in.next();
  if (!root) return std::nullopt;
  for (;;) {
    std::optional<std::string_view> itemKind = in.next();
    if (!itemKind) return std::nullopt;
    if (*itemKind == kEnd) return in.atEnd() ? std::optional<Journal>(journal) : std::nullopt;
    JournalItem item;
    item.IsFolder = *itemKind == "folder";
    if (!item.IsFolder && *itemKind != "file") return std::nullopt;
    std::optional<std::string> relative = in.nextPath();
    if (!relative) return std::nullopt;
    item.Relative = *relative;
    if (!item.IsFolder) {
      std::optional<bool> hadOld = in.nextFlag("old");
      if (!hadOld) return std::nullopt;
      item.HadOld = *hadOld;
      // Root "pack" and relative "a.dll" are joined as "new", "pack", "a.dll".
      item.Staged = joinPath({"new", *root, item.Relative});
    }
    journal.Items.push_back(std::move(item));
  }
}

}  // namespace

// Writes only the current format. HasNew must agree with Staged being non-empty, or decoding
// refuses the result.
std::string encodeJournal(const Journal& journal) {
  std::string out;
  put(out, kHeader);
  for (const JournalFolder& folder : journal.Folders) {
    put(out, "swap");
    put(out, folder.Target);
    put(out, folder.Staged);
    put(out, folder.Aside);
    putFlag(out, folder.HadOld, "old");
    putFlag(out, folder.HasNew, "new");
  }
  for (const JournalItem& item : journal.Items) {
    put(out, item.IsFolder ? "folder" : "file");
    put(out, item.Relative);
    if (!item.IsFolder) {
      put(out, item.Staged);
      putFlag(out, item.HadOld, "old");
    }
  }
  put(out, kEnd);
  return out;
}

std::optional<Journal> decodeJournal(std::string_view data) {
  Reader in(data);
  std::optional<std::string_view> header = in.next();
  if (header == kHeader) return decodeCurrent(in);
  if (header == kOldHeader) return decodeOld(in);
  return std::nullopt;
}

}  // namespace pw
