// The ZIP reader with unpacking on any bytes: the input is written as an
// archive and unpacked with unzip(), as an installer does. Whatever the
// archive holds, nothing may appear outside the destination folder, and
// nothing there may be a link.
//
// Layout of the work folder, made once per process:
//   <temp>/pakwright-fuzz-N/a/b/archive.zip   the input
//   <temp>/pakwright-fuzz-N/a/b/extract       the destination
// An entry that escapes by a few levels shows up in a, b or the work folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/fs.h"
#include "util/path.h"
#include "zip/unzip.h"

namespace {

struct Work {
  std::string Root, A, B, Archive, Dest;
};

// Made on first use and never destroyed, so that the clean-up at exit can
// still read it.
const Work& work() {
  static const Work* const w = [] {
    auto* made = new Work;
    auto root = pw::makeTempDir("pakwright-fuzz-");
    if (!root) pw::fuzz::failProperty("cannot make the work folder", root.error().text());
    made->Root = *root;
    made->A = pw::joinPath({made->Root, "a"});
    made->B = pw::joinPath({made->A, "b"});
    made->Archive = pw::joinPath({made->B, "archive.zip"});
    made->Dest = pw::joinPath({made->B, "extract"});
    if (!pw::makeDirs(made->B)) pw::fuzz::failProperty("cannot make the work folder");
    std::atexit([] { (void)pw::removeTree(work().Root); });
    return made;
  }();
  return *w;
}

void expectOnly(const std::string& dir, const std::vector<std::string>& allowed) {
  std::vector<std::string> names;
  if (!pw::listDir(dir, names)) pw::fuzz::failProperty("cannot list", dir);
  for (const std::string& name : names) {
    bool known = false;
    for (const std::string& a : allowed) known |= name == a;
    if (!known) pw::fuzz::failProperty("written outside the destination", dir + ": " + name);
  }
}

// Walks the destination: only files and folders, no links.
void expectNoLinks(const std::string& dir) {
  std::vector<std::string> names;
  if (!pw::listDir(dir, names)) return;
  for (const std::string& name : names) {
    const std::string path = pw::joinPath({dir, name});
    auto type = pw::entryType(path);
    if (!type) continue;
    if (*type == pw::EntryType::Directory) {
      expectNoLinks(path);
    } else if (*type != pw::EntryType::File) {
      pw::fuzz::failProperty("unpacked something that is not a file or folder", path);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Work& w = work();
  {
    auto file = pw::File::create(w.Archive, 0644);
    if (!file || !file->writeAll(data, size)) pw::fuzz::failProperty("cannot write the archive");
  }
  (void)pw::unzip(w.Archive, w.Dest);
  expectOnly(w.Root, {"a"});
  expectOnly(w.A, {"b"});
  expectOnly(w.B, {"archive.zip", "extract"});
  expectNoLinks(w.Dest);
  if (!pw::removeTree(w.Dest)) pw::fuzz::failProperty("cannot clean the destination");
  return 0;
}
