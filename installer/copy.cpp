#include "copy.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "fs.h"
#include "path.h"

namespace pw {
namespace {

// Large enough that the per-call cost vanishes, small enough that memory
// stays flat whatever the size of the file.
constexpr std::size_t kCopyBlock = 128 * 1024;

// Copies the bytes of the file at `srcPath` to a new or truncated file at
// `dstPath`, whose folder must exist.
Status copyFileContents(const std::string& srcPath, const std::string& dstPath) {
  Result<File> src = File::openRead(srcPath);
  if (!src) return fail(std::move(src.error()));
  Result<File> dst = File::create(dstPath, 0666);
  if (!dst) return fail(std::move(dst.error()));

  // The kernel copies what it can; the loop copies the rest, if any, and
  // reports the errors.
  dst->copyInKernelFrom(*src);
  auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBlock);
  Status result;
  for (;;) {
    Result<std::size_t> n = src->read(buffer.get(), kCopyBlock);
    if (!n) {
      result = fail(std::move(n.error()));
      break;
    }
    if (*n == 0) break;
    if (Status written = dst->writeAll(buffer.get(), *n); !written) {
      result = std::move(written);
      break;
    }
  }
  dst->close();
  src->close();
  return result;
}

struct Walk {
  const std::string& dstDir;
  const std::set<std::string>& skipFiles;
  std::string lastParent;
};

// Visits `path` (at `relative` inside the source tree, empty for the source
// folder itself) and, for a folder, its entries in byte order of their
// names. A folder's names are read before the folder is handled, so a folder
// that cannot be listed is never made in the target. Links are handled as
// what they are themselves, never entered.
Status visit(Walk& walk, const std::string& path, const std::string& relative) {
  Result<EntryType> type = entryType(path);
  if (!type) return fail(std::move(type.error()));

  if (*type != EntryType::Directory) {
    if (walk.skipFiles.contains(std::string(baseName(path)))) return {};
    if (relative.empty()) return {};
    const std::string target = joinPath({walk.dstDir, relative});
    // Files of one folder mostly come one after another, and a folder the
    // walk has made stays one, so its parent is made once for them all. A
    // failure here shows up, better worded, when the file is opened.
    if (std::string parent = parentDir(target); parent != walk.lastParent) {
      (void)makeDirs(parent);
      walk.lastParent = std::move(parent);
    }
    return copyFileContents(path, target);
  }

  std::vector<std::string> names;
  if (Status listed = listDir(path, names); !listed) return listed;
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned
  if (!relative.empty()) {
    if (Status made = makeDirs(joinPath({walk.dstDir, relative})); !made) return made;
  }
  for (const std::string& name : names) {
    const std::string childRelative = relative.empty() ? name : joinPath({relative, name});
    if (Status visited = visit(walk, joinPath({path, name}), childRelative); !visited)
      return visited;
  }
  return {};
}

}  // namespace

Status copyFile(const std::string& srcPath, const std::string& dstPath) {
  // A failure here shows up, better worded, when the target is opened.
  (void)makeDirs(parentDir(dstPath));
  return copyFileContents(srcPath, dstPath);
}

Status copyDir(const std::string& srcDir, const std::string& dstDir,
               const std::set<std::string>& skipFiles) {
  Walk walk{dstDir, skipFiles, {}};
  return visit(walk, srcDir, "");
}

}  // namespace pw
