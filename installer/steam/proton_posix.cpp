// The Proton prefix is edited in place of the player: a new user.reg is
// written beside the old one and renamed over it, so that Wine never reads
// half a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/fs.h"
#include "steam/proton.h"

namespace pw {
namespace {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Replaces the file at `path` with `text`, keeping its permission bits.
bool replaceFile(const std::string& path, std::string_view text) {
  struct stat old;
  if (::stat(path.c_str(), &old) != 0) return false;
  std::string temp = path + ".pakwright-new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  old.st_mode & 07777);
  if (fd < 0) return false;
  bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

ProtonSetup preferLoaderInProton(const std::string& gamePath) {
  std::optional<std::string> userReg = protonUserReg(gamePath);
  if (!userReg) return ProtonSetup::NotApplicable;
  // A missing user.reg: the game has never run, and Proton makes the
  // prefix at its first start.
  Result<std::string> text = readFile(*userReg);
  if (!text) return ProtonSetup::LaunchOptionNeeded;
  std::optional<std::string> edited = withWinhttpOverride(*text, std::time(nullptr));
  if (!edited) return ProtonSetup::Done;
  return replaceFile(*userReg, *edited) ? ProtonSetup::Done : ProtonSetup::LaunchOptionNeeded;
}

}  // namespace pw
