// The running game on Windows: a process whose image file lies in the game
// folder, from a snapshot of all processes.
#include <string>

#include "platform/game_process.h"
#include "platform/win32.h"
#include "util/path.h"

// After windows.h, which it needs.
#include <tlhelp32.h>

namespace pw {
namespace {

// Makes the path absolute against the current directory; empty when the system cannot.
std::string fullPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(),
                               /*lpFilePart=*/nullptr);
    if (n == 0) return {};
    // On success n leaves out the terminating null and is below the buffer size; when the buffer
    // is too small, n is the size needed with the null. A path of 300 characters first returns
    // 301, the buffer grows to 301, and the second call returns 300.
    if (n < full.size()) {
      full.resize(n);
      return win::narrow(full);
    }
    full.resize(n);
  }
}

// Empty when the process cannot be opened or its image name cannot be read; the caller then passes
// it over.
std::string imagePath(DWORD pid) {
  win::ScopedHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, /*bInheritHandle=*/FALSE, pid));
  if (!process.valid()) return {};
  std::wstring image(32768, L'\0');
  // Goes in as the buffer's capacity and comes back as the length without the null.
  DWORD size = static_cast<DWORD>(image.size());
  if (!QueryFullProcessImageNameW(process.get(), /*dwFlags=*/0, image.data(), &size)) return {};
  image.resize(size);
  return win::narrow(image);
}

}  // namespace

bool gameRunningFrom(const std::string& gamePath) {
  const std::string folder = cleanPathWith(fullPath(win::widen(gamePath)), '\\');
  if (folder.empty() || folder == ".") return false;
  win::ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, /*th32ProcessID=*/0));
  if (!snapshot.valid()) return false;
  PROCESSENTRY32W entry;
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    // This process is skipped so that an installer started from the game folder does not count as
    // the game; id 0 is the system's idle process.
    if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
    const std::string image = imagePath(entry.th32ProcessID);
    if (!image.empty() &&
        isInsideFolder(folder, cleanPathWith(image, '\\'), '\\', /*ignoreCase=*/true))
      return true;
  }
  return false;
}

}  // namespace pw
