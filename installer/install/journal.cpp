#include "install/journal.h"

namespace pw {
namespace {

constexpr std::string_view kHeader = "pakwright-journal 1";
constexpr std::string_view kEnd = "end";

void put(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back('\0');
}

// Reads the NUL-ended texts one by one.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  std::optional<std::string_view> next() {
    const std::size_t end = data_.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view text = data_.substr(0, end);
    data_.remove_prefix(end + 1);
    return text;
  }
  std::optional<bool> nextFlag() {
    std::optional<std::string_view> text = next();
    if (text == "old") return true;
    if (text == "none") return false;
    return std::nullopt;
  }
  bool atEnd() const { return data_.empty(); }

 private:
  std::string_view data_;
};

std::optional<Journal> decodeItems(Reader& in, Journal journal) {
  for (;;) {
    std::optional<std::string_view> kind = in.next();
    if (!kind) return std::nullopt;
    if (*kind == kEnd) return in.atEnd() ? std::optional<Journal>(journal) : std::nullopt;
    JournalItem item;
    item.IsFolder = *kind == "folder";
    if (!item.IsFolder && *kind != "file") return std::nullopt;
    std::optional<std::string_view> relative = in.next();
    if (!relative || relative->empty()) return std::nullopt;
    item.Relative = *relative;
    if (!item.IsFolder) {
      std::optional<bool> hadOld = in.nextFlag();
      if (!hadOld) return std::nullopt;
      item.HadOld = *hadOld;
    }
    journal.Items.push_back(std::move(item));
  }
}

}  // namespace

std::string encodeJournal(const Journal& journal) {
  std::string out;
  put(out, kHeader);
  if (journal.IsLoader) {
    put(out, "loader");
    put(out, journal.PackageRoot);
    for (const JournalItem& item : journal.Items) {
      put(out, item.IsFolder ? "folder" : "file");
      put(out, item.Relative);
      if (!item.IsFolder) put(out, item.HadOld ? "old" : "none");
    }
  } else {
    put(out, "plugin");
    put(out, journal.FullName);
    put(out, journal.HadOld ? "old" : "none");
  }
  put(out, kEnd);
  return out;
}

std::optional<Journal> decodeJournal(std::string_view data) {
  Reader in(data);
  if (in.next() != kHeader) return std::nullopt;
  std::optional<std::string_view> kind = in.next();
  Journal journal;
  if (kind == "plugin") {
    std::optional<std::string_view> name = in.next();
    std::optional<bool> hadOld = in.nextFlag();
    if (!name || name->empty() || !hadOld || in.next() != kEnd || !in.atEnd()) return std::nullopt;
    journal.FullName = *name;
    journal.HadOld = *hadOld;
    return journal;
  }
  if (kind != "loader") return std::nullopt;
  journal.IsLoader = true;
  std::optional<std::string_view> root = in.next();
  if (!root) return std::nullopt;
  journal.PackageRoot = *root;
  return decodeItems(in, std::move(journal));
}

}  // namespace pw
