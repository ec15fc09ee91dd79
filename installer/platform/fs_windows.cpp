// The file system on Windows, through the wide-character APIs. Paths are
// UTF-8 inside the program and UTF-16 at the API; a path too long for the
// ordinary form goes in the "\\?\" form (see long_path.h).

// rand_s is declared only when this is set before the C library's headers.
#define _CRT_RAND_S
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/win32.h"
#include "util/long_path.h"

namespace pw {

std::wstring win::apiPath(std::string_view path, PathUse use) {
  std::wstring wide = win::widen(path);
  if (wide.empty()) return wide;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(),
                               /*lpFilePart=*/nullptr);
    if (n == 0) {
      full.clear();
      break;
    }
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // n counts the null when the buffer was too small
  }
  return chooseApiPath(wide, full, use);
}

namespace {

using win::apiPath;
using win::windowsError;

Error pathError(std::string_view op, std::string_view path, DWORD code) {
  return windowsError(std::string(op) + " " + std::string(path), code);
}

bool isMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// A name the listing gives for the folder itself or its parent.
bool isDotName(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Lists a folder with the attributes of each entry as the entry itself has
// them (a link is not followed). Stops at the first failure.
struct FoundEntry {
  std::wstring name;
  DWORD attributes;
  DWORD reparseTag;
  std::uint64_t size;
  FILETIME modified;
};
Status listEntries(const std::string& path, std::vector<FoundEntry>& entries) {
  std::string pattern = path;
  if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/')) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW data;
  HANDLE find =
      FindFirstFileExW(apiPath(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                       /*lpSearchFilter=*/nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // A drive's root folder can be truly empty: no "." and ".." either.
    if (code == ERROR_FILE_NOT_FOUND && dirExists(path)) return {};
    return fail(pathError("open", path, code));
  }
  Status result;
  do {
    if (isDotName(data.cFileName)) continue;
    DWORD tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
    entries.push_back({data.cFileName, data.dwFileAttributes, tag,
                       (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                       data.ftLastWriteTime});
  } while (FindNextFileW(find, &data));
  DWORD code = GetLastError();
  if (code != ERROR_NO_MORE_FILES) result = fail(pathError("readdir", path, code));
  FindClose(find);
  return result;
}

bool isLinkTag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// What the attributes say an entry is, a link being judged by its tag.
EntryType typeOf(DWORD attributes, DWORD reparseTag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(reparseTag))
    return EntryType::Symlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryType::Other;
  return EntryType::File;
}

// A FILETIME (100 ns steps from 1601-01-01 UTC) as nanoseconds since 1970.
std::int64_t unixNanos(const FILETIME& time) {
  constexpr std::int64_t kEpochDifference = 116'444'736'000'000'000;
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - kEpochDifference) * 100;
}

// Deletes a file. The name goes at once even while the file is open
// elsewhere (with delete sharing), so that its folder can go too: an
// interrupted run removes its temporary folder while its download is still
// open. Where the system cannot do that (before Windows 10, FAT, Wine), the
// usual deletion, which takes the name when the last handle closes.
bool deleteFile(const std::wstring& api) {
  win::ScopedHandle handle(CreateFileW(api.c_str(), DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, /*hTemplateFile=*/nullptr));
  if (handle.valid()) {
    // FileDispositionInfoEx and its flags, which the headers offer only to
    // builds for the newest Windows 10.
    constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    constexpr DWORD kDelete = 0x1;
    constexpr DWORD kPosixSemantics = 0x2;
    DWORD flags = kDelete | kPosixSemantics;
    if (SetFileInformationByHandle(handle.get(), kDispositionInfoEx, &flags, sizeof flags))
      return true;
  }
  return DeleteFileW(api.c_str()) != 0;
}

// Removes one entry whose attributes are known. Folder links (symbolic links
// and junctions) are removed with RemoveDirectoryW, which takes the link and
// never what it points to; the walk never enters them. Keeps going after a
// failure and returns the first one.
Status removeEntry(const std::string& path, DWORD attributes) {
  const std::wstring api = apiPath(path);
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(api.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!deleteFile(api) && !isMissing(GetLastError()))
      return fail(pathError("remove", path, GetLastError()));
    return {};
  }
  Status result;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    std::vector<FoundEntry> entries;
    result = listEntries(path, entries);
    for (const FoundEntry& entry : entries) {
      Status removed = removeEntry(path + "\\" + win::narrow(entry.name), entry.attributes);
      if (result && !removed) result = std::move(removed);
    }
  }
  if (!RemoveDirectoryW(api.c_str()) && !isMissing(GetLastError()) && result)
    result = fail(pathError("remove", path, GetLastError()));
  return result;
}

enum class FolderRemoval { EmptyOnly, WithContents };

// Removes what stands at `path`; nothing there is no error. A folder goes
// with everything in it, or (EmptyOnly) only when it is empty.
Status removeAt(const std::string& path, FolderRemoval folders) {
  DWORD attributes = GetFileAttributesW(apiPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (isMissing(code)) return {};
    return fail(pathError("remove", path, code));
  }
  if (folders == FolderRemoval::EmptyOnly && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!RemoveDirectoryW(apiPath(path).c_str()) && !isMissing(GetLastError()))
      return fail(pathError("remove", path, GetLastError()));
    return {};
  }
  return removeEntry(path, attributes);
}

// The attributes of what a link points to, through a handle that follows it.
bool targetAttributes(const std::wstring& api, DWORD& attributes) {
  win::ScopedHandle handle(CreateFileW(api.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, /*hTemplateFile=*/nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) return false;
  attributes = info.dwFileAttributes;
  return true;
}

// True when some file below `dir` is held open by a program that lets no
// one delete or rename it: opening it for deletion then meets a sharing
// violation.
bool holdsFileInUse(const std::string& dir) {
  std::vector<FoundEntry> entries;
  (void)listEntries(dir, entries);
  for (const FoundEntry& entry : entries) {
    const std::string path = dir + "\\" + win::narrow(entry.name);
    if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (holdsFileInUse(path)) return true;
      continue;
    }
    win::ScopedHandle handle(CreateFileW(apiPath(path).c_str(), DELETE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr));
    if (!handle.valid() && GetLastError() == ERROR_SHARING_VIOLATION) return true;
  }
  return false;
}

}  // namespace

bool dirExists(const std::string& path) {
  if (path.empty()) return false;
  const std::wstring api = apiPath(path);
  DWORD attributes = GetFileAttributesW(api.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // GetFileAttributesW describes a link itself; ask its target instead.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !targetAttributes(api, attributes))
    return false;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Result<std::uint64_t> freeSpace(const std::string& path) {
  // A share's root is named with its trailing separator; a folder may be.
  std::wstring api = apiPath(path);
  if (!api.empty() && api.back() != L'\\') api += L'\\';
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(api.c_str(), &available, /*lpTotalNumberOfBytes=*/nullptr,
                           /*lpTotalNumberOfFreeBytes=*/nullptr)) {
    return fail(pathError("GetDiskFreeSpaceEx", path, GetLastError()));
  }
  return available.QuadPart;
}

Status listDir(const std::string& path, std::vector<std::string>& names) {
  std::vector<FoundEntry> entries;
  Status result = listEntries(path, entries);
  for (const FoundEntry& entry : entries) names.push_back(win::narrow(entry.name));
  return result;
}

Status listDirEntries(const std::string& path, std::vector<DirEntry>& entries) {
  std::vector<FoundEntry> found;
  Status result = listEntries(path, found);
  for (const FoundEntry& entry : found) {
    const EntryType type = typeOf(entry.attributes, entry.reparseTag);
    entries.push_back({win::narrow(entry.name), type,
                       type == EntryType::Directory
                           ? FileStat{}
                           : FileStat{entry.size, unixNanos(entry.modified)}});
  }
  return result;
}

Result<EntryType> entryType(const std::string& path) {
  const std::wstring api = apiPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(api.c_str(), GetFileExInfoStandard, &data))
    return fail(pathError("lstat", path, GetLastError()));
  DWORD tag = 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Only the find data carries the reparse tag, which tells a link from
    // other reparse points (such as files kept in the cloud).
    WIN32_FIND_DATAW find;
    HANDLE handle = FindFirstFileExW(api.c_str(), FindExInfoBasic, &find, FindExSearchNameMatch,
                                     /*lpSearchFilter=*/nullptr, /*dwAdditionalFlags=*/0);
    if (handle != INVALID_HANDLE_VALUE) {
      FindClose(handle);
      tag = find.dwReserved0;
    }
  }
  return typeOf(data.dwFileAttributes, tag);
}

Result<FileStat> fileStat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(apiPath(path).c_str(), GetFileExInfoStandard, &data))
    return fail(pathError("lstat", path, GetLastError()));
  return FileStat{(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                  unixNanos(data.ftLastWriteTime)};
}

Status makeDir(const std::string& path) {
  DWORD attributes = GetFileAttributesW(apiPath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return fail(pathError("mkdir", path, ERROR_ALREADY_EXISTS));
  }
  if (!CreateDirectoryW(apiPath(path, PathUse::MakeDirectory).c_str(),
                        /*lpSecurityAttributes=*/nullptr)) {
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS && dirExists(path)) return {};
    return fail(pathError("mkdir", path, code));
  }
  return {};
}

Status renamePath(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED a move stays on its volume and is one
  // rename; without MOVEFILE_REPLACE_EXISTING it never replaces.
  const std::wstring source = apiPath(from);
  const std::wstring target = apiPath(to);
  // A virus scanner or the search indexer holds a fresh file for a moment;
  // such a hold is waited out briefly, a running game's is not.
  constexpr int kAttempts = 4;  // waits 50, 100 and 200 ms between them
  DWORD code = ERROR_SUCCESS;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(source.c_str(), target.c_str(), /*dwFlags=*/0)) return {};
    code = GetLastError();
    if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == kAttempts)
      break;
    Sleep(50u << (attempt - 1));
  }
  Error error = pathError("rename", from, code);
  // Windows refuses to move a folder while a file inside it is open, with
  // "access denied"; that is a file in use.
  if (code == ERROR_ACCESS_DENIED && dirExists(from) && holdsFileInUse(from))
    error.setKind(ErrorKind::FileInUse);
  return fail(std::move(error));
}

Status removePath(const std::string& path) { return removeAt(path, FolderRemoval::EmptyOnly); }

std::string tempDir() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return ".";
  std::wstring dir(buffer, n);
  // Keep the backslash of a drive's root: "C:" alone means something else.
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return win::narrow(dir);
}

Result<std::string> makeTempDir(const std::string& prefix) {
  std::string base = tempDir();
  if (base.back() != '\\') base += '\\';
  base += prefix;
  for (int attempt = 0; attempt < 10'000; ++attempt) {
    unsigned int number = 0;
    if (rand_s(&number) != 0) return fail(Error("mkdirtemp " + base + "*: no random numbers"));
    // CreateDirectoryW either makes the folder or fails: no other process
    // can slip in between the choice of the name and the creation.
    std::string path = base + std::to_string(static_cast<std::uint32_t>(number));
    if (CreateDirectoryW(apiPath(path, PathUse::MakeDirectory).c_str(),
                         /*lpSecurityAttributes=*/nullptr))
      return path;
    DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) return fail(pathError("mkdir", path, code));
  }
  return fail(pathError("mkdirtemp", base + "*", ERROR_ALREADY_EXISTS));
}

Status removeTree(const std::string& path) { return removeAt(path, FolderRemoval::WithContents); }

File::File(File&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

File::~File() { close(); }

Status moveFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(apiPath(from).c_str(), apiPath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return fail(pathError("rename", from, GetLastError()));
  return {};
}

// The program's own handles share deletion: an interrupted run removes its
// temporary folder while a download in it is still open.
Result<File> File::openRead(const std::string& path) {
  HANDLE handle = CreateFileW(apiPath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(pathError("open", path, GetLastError()));
  File file;
  file.path_ = path;
  file.handle_ = handle;
  return file;
}

Result<File> File::create(const std::string& path, unsigned mode) {
  // OPEN_ALWAYS and a truncation by hand, because CREATE_ALWAYS would give
  // an existing file the new attributes (and refuses hidden files); an
  // existing file keeps its own. The attribute applies to a new file only,
  // and the handle may still write to it.
  const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE handle = CreateFileW(apiPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              /*lpSecurityAttributes=*/nullptr, OPEN_ALWAYS, attributes,
                              /*hTemplateFile=*/nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(pathError("open", path, GetLastError()));
  File file;
  file.path_ = path;
  file.handle_ = handle;
  if (GetLastError() != ERROR_ALREADY_EXISTS) return file;
  // Windows refuses to open a read-only file for writing. Wine run by root
  // lets it through; refusing here as well keeps one behaviour.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
    return fail(pathError("open", path, ERROR_ACCESS_DENIED));
  if (!SetEndOfFile(handle)) return fail(pathError("truncate", path, GetLastError()));
  return file;
}

Result<File> File::openAppend(const std::string& path, unsigned mode) {
  // Writes through a handle with only FILE_APPEND_DATA land at the end.
  const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE handle = CreateFileW(apiPath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              /*lpSecurityAttributes=*/nullptr, OPEN_ALWAYS, attributes,
                              /*hTemplateFile=*/nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(pathError("open", path, GetLastError()));
  File file;
  file.path_ = path;
  file.handle_ = handle;
  return file;
}

Status File::flush() {
  if (!FlushFileBuffers(handle_)) return fail(pathError("flush", path_, GetLastError()));
  return {};
}

Result<std::size_t> File::read(void* buffer, std::size_t size) {
  DWORD n = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(handle_, buffer, chunk, &n, /*lpOverlapped=*/nullptr)) {
    DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return fail(pathError("read", path_, code));
  }
  return n;
}

Result<std::size_t> File::readAt(std::uint64_t offset, void* buffer, std::size_t size) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(handle_, buffer, chunk, &n, &at)) {
    DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) return 0;
    return fail(pathError("read", path_, code));
  }
  return n;
}

Result<std::uint64_t> File::size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_, &size)) return fail(pathError("stat", path_, GetLastError()));
  return static_cast<std::uint64_t>(size.QuadPart);
}

Status File::writeAll(const void* buffer, std::size_t size) {
  const char* p = static_cast<const char*>(buffer);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(handle_, p, chunk, &n, /*lpOverlapped=*/nullptr))
      return fail(pathError("write", path_, GetLastError()));
    if (n == 0) return fail(Error("write " + path_ + ": short write"));
    p += n;
    size -= n;
  }
  return {};
}

void File::close() {
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
}

bool File::isOpen() const { return handle_ != nullptr; }

}  // namespace pw
