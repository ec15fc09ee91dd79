/*
 * Runs runTool against small sh scripts named "reg", so the checks look at what a real child
 * process saw and printed. A test writes a tool with script(), makes its folder findable with
 * setPath(), and then compares the output or error in the Result. PATH, the current directory,
 * standard input and signal settings belong to the whole process, so whatever a test changes has
 * to be put back before the next one runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/subprocess.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

// Most scripts here ignore these; the argument test prints them back, where the backslashes show
// that no shell re-read them on the way.
const std::vector<std::string> kRegArgs = {"query", "HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam",
                                           "/v", "InstallPath"};

// A scratch folder for tool scripts, with PATH and the current directory
// restored afterwards.
class RunToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes that run at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("pw-process-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids get reused, so a killed run may have left scripts under this very name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const char* path = std::getenv("PATH");
    // Copied at once, since a later setenv may invalidate the pointer that getenv returned.
    oldPath_ = path ? path : "";
    oldCwd_ = fs::current_path();
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    // The lookup test leaves the process inside dir_, so step out before deleting it.
    fs::current_path(oldCwd_);
    fs::remove_all(dir_);
  }

  // Writes an sh script `folder/name` with the given body and mode.
  std::string script(const std::string& folder, const std::string& name, const std::string& body,
                     fs::perms mode = fs::perms::owner_all) {
    fs::create_directories(dir_ / folder);
    fs::path file = dir_ / folder / name;
    // The temporary stream closes at the end of this statement. A script still open for writing
    // could fail to start with "text file busy".
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, mode);
    // The folder is returned, not the file, so that the result can serve directly as a PATH entry.
    return (dir_ / folder).string();
  }

  void setPath(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

  fs::path dir_;
  std::string oldPath_;
  fs::path oldCwd_;
};

// The program ignores SIGPIPE for its console; a tool must not inherit that.
TEST_F(RunToolTest, ToolStartsWithTheDefaultSigpipe) {
  // $$ is the shell's own process id, so grep reports the signals ignored by the tool that runTool
  // started. A shell keeps ignoring a signal that was ignored when it started.
  std::string bin = script("bin", "reg", "grep '^SigIgn' /proc/$$/status");
  setPath(bin + ":/usr/bin:/bin");
  auto old = std::signal(SIGPIPE, SIG_IGN);
  Result<std::string> out = runTool("reg", kRegArgs);
  // Restored before the assertions, because a failing ASSERT returns from the test at once.
  std::signal(SIGPIPE, old);
  ASSERT_TRUE(out) << out.error().text();
  // The line reads like "SigIgn:", a tab and a hex mask; stoull skips the tab and stops at the
  // line end.
  unsigned long long ignored = std::stoull(out->substr(out->find(':') + 1), nullptr, 16);
  // Signal n is bit n-1 of the mask: SIGPIPE is 13 on Linux, so an inherited ignore would show as
  // 0x1000.
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << *out;
}

TEST_F(RunToolTest, HandsOverStandardOutputWithArguments) {
  // The brackets make argument boundaries visible: a split or joined argument would change the
  // text.
  std::string bin = script("bin", "reg", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo");
  setPath(bin + ":/usr/bin:/bin");
  Result<std::string> out = runTool("reg", kRegArgs);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(*out, "[query][HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam][/v][InstallPath]\n");
}

TEST_F(RunToolTest, ExitStatusOtherThanZeroFails) {
  // The script uses shell built-ins, so PATH needs no system folders. The "partial" it prints is
  // not handed over once the status is 3.
  setPath(script("bin", "reg", "echo partial; exit 3"));
  Result<std::string> out = runTool("reg", kRegArgs);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(), "reg: exit status 3");

  // A tool killed by a signal has no exit status of its own; it must still count as a failure.
  setPath(script("bin2", "reg", "kill -9 $$"));
  EXPECT_FALSE(runTool("reg", kRegArgs).has_value());
}

TEST_F(RunToolTest, StandardErrorIsThrownAwayWithoutStalling) {
  // More than a pipe buffer on each stream, standard error first: a runner
  // that reads only standard output would hang here.
  setPath(script("bin", "reg",
                 "i=0; while [ $i -lt 3000 ]; do echo 'error line error line error line error "
                 "line error line'; i=$((i+1)); done >&2\n"
                 "i=0; while [ $i -lt 3000 ]; do echo 'out'; i=$((i+1)); done"));
  Result<std::string> out = runTool("reg", kRegArgs);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  // "out" plus its line end is 4 bytes, so a complete read gives 12000. Standard error gets 55
  // bytes 3000 times, 165000 in all, which overfills the 64 KiB default pipe on Linux.
  EXPECT_EQ(out->size(), 3000u * 4);
  EXPECT_EQ(out->find("error"), std::string::npos);
}

TEST_F(RunToolTest, StandardInputIsTheNullDevice) {
  setPath(script("bin", "reg", "if read line; then echo \"read:$line\"; else echo eof; fi"));
  // Our own standard input holds a line that the tool must not see.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Five bytes fit in the pipe, so this cannot block although nobody reads yet. With the write end
  // closed next, a tool that wrongly read this pipe would print "read:leak" instead of hanging.
  ASSERT_EQ(::write(fds[1], "leak\n", 5), 5);
  ::close(fds[1]);
  // Kept so that descriptor 0 can be put back before any assertion may leave the test.
  int savedStdin = ::dup(0);
  ::dup2(fds[0], 0);
  ::close(fds[0]);
  Result<std::string> out = runTool("reg", kRegArgs);
  ::dup2(savedStdin, 0);
  ::close(savedStdin);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(*out, "eof\n");
}

TEST_F(RunToolTest, InheritsEnvironment) {
  ::setenv("PW_PROCESS_TEST_MARK", "znak", 1);
  setPath(script("bin", "reg", "echo \"$PW_PROCESS_TEST_MARK\""));
  // value_or turns a failed run into a plain text mismatch.
  EXPECT_EQ(runTool("reg", kRegArgs).value_or("failed"), "znak\n");
  ::unsetenv("PW_PROCESS_TEST_MARK");
}

// The copies of the tool print different words, so the output tells which folder the lookup chose.
TEST_F(RunToolTest, LookupThroughPathOnly) {
  std::string planted = script("cwd", "reg", "echo planted");
  std::string real = script("real", "reg", "echo real");
  std::string noExec = script("noexec", "reg", "echo noexec", fs::perms::owner_read);
  // From here, any reading of an empty PATH entry as "." would find the planted tool.
  fs::current_path(planted);

  setPath("");
  EXPECT_FALSE(runTool("reg", kRegArgs).has_value()) << "current directory is no source";
  // Two empty entries, then a file without the executable bit, must all be passed over to reach
  // the last folder.
  setPath("::" + noExec + ":" + real);
  EXPECT_EQ(runTool("reg", kRegArgs).value_or("failed"), "real\n") << "executable bit decides";
  setPath(dir_.string() + "/missing:" + real);
  EXPECT_EQ(runTool("reg", kRegArgs).value_or("failed"), "real\n");
  setPath(":" + real);
  EXPECT_EQ(runTool("reg", kRegArgs).value_or("failed"), "real\n") << "empty entry is no '.'";

  // A relative entry that holds the tool fails the run, even with an
  // absolute entry after it.
  for (const std::string& relative : {std::string("."), std::string("../cwd")}) {
    // Both spellings lead to the planted folder, which is the current directory.
    setPath(relative + ":" + real);
    Result<std::string> out = runTool("reg", kRegArgs);
    ASSERT_FALSE(out.has_value()) << relative;
    EXPECT_NE(out.error().text().find("relative"), std::string::npos) << out.error().text();
  }
  // A relative entry without the tool does no harm; the search goes on to the next one.
  setPath("../nothing:" + real);
  EXPECT_EQ(runTool("reg", kRegArgs).value_or("failed"), "real\n");

  // An absolute entry containing ".." is looked up where it leads, here a folder that was never
  // made.
  setPath(real + "/../missing");
  EXPECT_FALSE(runTool("reg", kRegArgs).has_value());
}

}  // namespace
}  // namespace pw
