// The portable part of the file system: what both platforms do alike on top
// of their own operations, and the FileSystem interface's defaults.
#include <memory>
#include <utility>

#include "platform/fs.h"
#include "util/path.h"

namespace pw {
namespace {

// Windows takes both separators; elsewhere a backslash is part of a name.
bool isSeparator(char c) { return c == '/' || c == kPathSeparator; }

}  // namespace

// Works by recursion towards the root until a directory exists, then creates the missing ones on
// the way back. For "a/b//" the first loop stops at end 3, the second at sep 2, so the parent is
// "a". Trailing separators are skipped because otherwise the parent would come out as the same
// directory again.
Status makeDirs(FileSystem& fs, const std::string& path) {
  if (fs.dirExists(path)) return {};
  // The parent first; when that fails its error is the one worth showing.
  std::size_t end = path.size();
  while (end > 1 && isSeparator(path[end - 1])) --end;
  std::size_t sep = end;
  while (sep > 0 && !isSeparator(path[sep - 1])) --sep;
  // At 0 the path names no parent and at 1 only a leading separator is left, so "x" and "/x" go
  // straight to makeDir.
  if (sep > 1) {
    if (Status made = makeDirs(fs, path.substr(0, sep - 1)); !made) return made;
  }
  return fs.makeDir(path);
}

Status makeDirs(const std::string& path) { return makeDirs(nativeFileSystem(), path); }

// Collects the whole file in memory, block by block. A read error drops what was gathered so far,
// so a caller gets either all the content or the error.
Result<std::string> readFile(FileSystem& fs, const std::string& path) {
  Result<File> file = fs.openRead(path);
  if (!file) return fail(std::move(file.error()));
  std::string content;
  constexpr std::size_t kBlock = 64 * 1024;
  // Left uninitialised, since only the bytes a read has filled are copied out.
  auto buffer = std::make_unique_for_overwrite<char[]>(kBlock);
  for (;;) {
    Result<std::size_t> n = file->read(buffer.get(), kBlock);
    if (!n) return fail(std::move(n.error()));
    // A read of zero bytes marks the end, so an empty file gives an empty string and no error.
    if (*n == 0) return content;
    content.append(buffer.get(), *n);
  }
}

Result<std::string> readFile(const std::string& path) { return readFile(nativeFileSystem(), path); }

// Writes the text to `fresh` first and moves it over `path` only once the write has succeeded, so
// a failed write leaves the old content in place. When create fails, nothing at `fresh` is
// removed.
Status writeFileReplacing(FileSystem& fs, const std::string& path, const std::string& fresh,
                          std::string_view text, unsigned mode) {
  Result<File> file = fs.create(fresh, mode);
  if (!file) return fail(std::move(file.error()));
  Status written = fs.write(*file, text.data(), text.size());
  // Closed before the move because Windows can refuse to rename or delete a file that is still
  // open.
  file->close();
  if (written) written = fs.replace(fresh, path);
  // The result of the removal is dropped so that the caller sees the error that caused it.
  if (!written) (void)fs.remove(fresh);
  return written;
}

// The pw:: prefix is needed where the free function shares the method's name: without it the call
// would find the method itself and recurse without end.
bool FileSystem::dirExists(const std::string& path) { return pw::dirExists(path); }
Status FileSystem::listDir(const std::string& path, std::vector<std::string>& names) {
  return pw::listDir(path, names);
}
Status FileSystem::listDirEntries(const std::string& path, std::vector<DirEntry>& entries) {
  return pw::listDirEntries(path, entries);
}
Result<EntryType> FileSystem::entryType(const std::string& path) { return pw::entryType(path); }
Status FileSystem::makeDir(const std::string& path) { return pw::makeDir(path); }
Result<std::string> FileSystem::makeTempDir(const std::string& prefix) {
  return pw::makeTempDir(prefix);
}
Result<File> FileSystem::openRead(const std::string& path) { return File::openRead(path); }
Result<File> FileSystem::create(const std::string& path, unsigned mode) {
  return File::create(path, mode);
}
Result<File> FileSystem::openAppend(const std::string& path, unsigned mode) {
  return File::openAppend(path, mode);
}
Status FileSystem::write(File& file, const void* buffer, std::size_t size) {
  return file.writeAll(buffer, size);
}
Status FileSystem::flush(File& file) { return file.flush(); }
Status FileSystem::rename(const std::string& from, const std::string& to) {
  return renamePath(from, to);
}
Status FileSystem::replace(const std::string& from, const std::string& to) {
  return moveFile(from, to);
}
Result<FileStat> FileSystem::fileStat(const std::string& path) { return pw::fileStat(path); }
Status FileSystem::remove(const std::string& path) { return removePath(path); }
Status FileSystem::removeTree(const std::string& path) { return pw::removeTree(path); }

// Built on the first call and shared by all callers afterwards.
FileSystem& nativeFileSystem() {
  static FileSystem native;
  return native;
}

}  // namespace pw
