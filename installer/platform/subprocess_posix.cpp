#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/posix_error.h"
#include "platform/subprocess.h"

extern char** environ;

namespace pw {
namespace {

// Closes a descriptor on every way out.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

class ScopedFileActions {
 public:
  ScopedFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ScopedFileActions(const ScopedFileActions&) = delete;
  ScopedFileActions& operator=(const ScopedFileActions&) = delete;
  ~ScopedFileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

[[nodiscard]] Status makePipe(ScopedFd& readEnd, ScopedFd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(posixError("pipe", errno));
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return {};
}

// Reads both pipes until both reach end of file, keeping only standard
// output. Reading them together means a tool that fills the standard error
// pipe can never stall while we wait on its standard output.
[[nodiscard]] Status drain(ScopedFd& out, ScopedFd& err, std::string& output) {
  char buffer[65536];
  while (out.get() >= 0 || err.get() >= 0) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(posixError("poll", errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        (i == 0 ? out : err).reset();
        continue;
      }
      if (i == 0) output.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return {};
}

[[nodiscard]] Result<int> waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(posixError("waitpid", errno));
  }
  return status;
}

}  // namespace

// The tools run here write the bytes of their own locale, which the program
// takes as they are.
std::string toolOutputText(std::string bytes) { return bytes; }

ExeLookupEnv processLookupEnv() {
  ExeLookupEnv env;
  env.Flavor = ExeFlavor::Posix;
  if (const char* path = std::getenv("PATH")) env.Path = path;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) != nullptr) env.CurrentDir = cwd;
  env.IsExecutable = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
  };
  return env;
}

Result<std::string> runTool(std::string_view name, const std::vector<std::string>& args) {
  Result<std::string> path = findExecutable(name, processLookupEnv());
  if (!path) return fail(path.error());

  ScopedFd outRead, outWrite, errRead, errWrite;
  if (Status s = makePipe(outRead, outWrite); !s) return fail(s.error());
  if (Status s = makePipe(errRead, errWrite); !s) return fail(s.error());

  ScopedFileActions actions;
  if (!actions.ok() ||
      posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(actions.get(), outWrite.get(), 1) != 0 ||
      posix_spawn_file_actions_adddup2(actions.get(), errWrite.get(), 2) != 0) {
    return fail(std::string(name) + ": cannot prepare the standard streams");
  }

  std::vector<char*> argv;
  argv.push_back(path->data());
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The console ignores SIGPIPE for itself, and the interrupt watch blocks
  // the ending signals; the tool starts with the defaults and none blocked.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    return fail(std::string(name) + ": cannot prepare the process attributes");
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  posix_spawnattr_setsigmask(&attributes, &unblocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, path->c_str(), actions.get(), &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return fail(posixError("start " + *path, rc));
  // Our copies of the write ends must go, or the pipes never reach end of
  // file.
  outWrite.reset();
  errWrite.reset();

  std::string output;
  Status drained = drain(outRead, errRead, output);
  outRead.reset();
  errRead.reset();
  Result<int> status = waitFor(pid);
  if (!drained) return fail(drained.error());
  if (!status) return fail(status.error());
  if (WIFEXITED(*status)) {
    if (WEXITSTATUS(*status) == 0) return output;
    return fail(std::string(name) + ": exit status " + std::to_string(WEXITSTATUS(*status)));
  }
  return fail(std::string(name) + ": killed by signal " + std::to_string(WTERMSIG(*status)));
}

}  // namespace pw
