/*
 * Runs real Windows processes through runTool: the system's reg.exe, and batch files that the
 * tests write into a scratch folder. batch() returns the folder of the new tool, which a test
 * places in front of the old PATH so that it is found first while the system's tools stay
 * reachable. The last test starts nothing and calls the lookup callbacks of processLookupEnv
 * directly. Environment and current directory are shared by the whole process, so TearDown resets
 * them after each test.
 */
#include <gtest/gtest.h>
#include "platform/win32.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/subprocess.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

std::wstring getEnv(const wchar_t* name) {
  // 32767 characters plus the terminator is the most a variable can hold. An unset one gives n = 0
  // and so an empty string.
  wchar_t buffer[32768];
  DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  return std::wstring(buffer, n);
}

// Batch-file tools in a scratch folder; PATH, PATHEXT, the current
// directory and NoDefaultCurrentDirectoryInExePath restored afterwards.
class RunToolWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("pw-subprocess-" + std::to_string(random()));
    fs::create_directories(dir_);
    oldPath_ = getEnv(L"PATH");
    oldCwd_ = fs::current_path();
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"PATH", oldPath_.c_str());
    // A null value deletes the variable, whereas L"" would leave it set.
    SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", nullptr);
    // Windows does not delete a folder that is a process's current directory, so this comes before
    // remove_all.
    fs::current_path(oldCwd_);
    std::error_code ignored;
    // The error_code overload does not throw, so a file still held open cannot fail the test here.
    fs::remove_all(dir_, ignored);
  }
  std::wstring batch(const std::string& folder, const std::string& name, const std::string& body) {
    fs::create_directories(dir_ / folder);
    // Binary mode keeps the line ends as written; text mode would turn "\r\n" into "\r\r\n".
    std::ofstream(dir_ / folder / name, std::ios::binary) << "@echo off\r\n" << body << "\r\n";
    return (dir_ / folder).wstring();
  }
  void setPath(const std::wstring& path) { SetEnvironmentVariableW(L"PATH", path.c_str()); }

  fs::path dir_;
  std::wstring oldPath_;
  fs::path oldCwd_;
};

TEST_F(RunToolWindowsTest, RealRegWithArgumentsHoldingSpaces) {
  // The space in "Windows NT" would split the key into two arguments if quoting failed.
  Result<std::string> out = runTool(
      "reg",
      {"query", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "/v", "ProductName"});
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_NE(out->find("    ProductName    REG_SZ    "), std::string::npos) << *out;
  EXPECT_NE(out->find("\r\n"), std::string::npos);

  // reg.exe answers 1 for a key that does not exist.
  out = runTool("reg", {"query", "HKLM\\SOFTWARE\\PakwrightNoSuchKey", "/v", "InstallPath"});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(), "reg: exit status 1");
}

TEST_F(RunToolWindowsTest, BatchToolOutputAndExitStatus) {
  // The name is given without an extension, so the lookup has to supply .bat. The "err" line goes
  // to standard error and must not show up in the output.
  setPath(batch("bin", "pwtool.bat", "echo out %1 %2\r\necho err 1>&2") + L";" + oldPath_);
  Result<std::string> out = runTool("pwtool", {"query", "/v"});
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(*out, "out query /v\r\n");

  setPath(batch("bin2", "pwtool.cmd", "echo partial\r\nexit /b 3") + L";" + oldPath_);
  out = runTool("pwtool", {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(), "pwtool: exit status 3");

  // Arguments that cmd.exe would interpret are refused for batch files.
  setPath(dir_.wstring() + L"\\bin;" + oldPath_);
  // To cmd.exe the "&" would begin a second command. The argument check refuses it before a
  // process is created.
  out = runTool("pwtool", {"a&echo injected"});
  ASSERT_FALSE(out.has_value());
  EXPECT_NE(out.error().text().find("unsafe"), std::string::npos);
}

TEST_F(RunToolWindowsTest, CurrentDirectoryIsNeverASource) {
  std::wstring here = batch("cwd", "pwtool.bat", "echo planted");
  std::wstring real = batch("real", "pwtool.bat", "echo real");
  fs::current_path(dir_ / "cwd");
  setPath(real + L";" + oldPath_);
  // The planted copy makes the run fail; it is not quietly skipped in favour of the real one on
  // PATH.
  EXPECT_FALSE(runTool("pwtool", {}).has_value());

  // Set to an empty value still counts as set, so the current directory drops out of the search
  // and the real tool runs.
  SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", L"");
  EXPECT_EQ(runTool("pwtool", {}).value_or("failed"), "real\r\n");
  SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", nullptr);

  // The current directory named in PATH itself: the same file, so it runs.
  setPath(here + L";" + real + L";" + oldPath_);
  EXPECT_EQ(runTool("pwtool", {}).value_or("failed"), "planted\r\n");

  // Reached through a relative entry: refused.
  fs::current_path(dir_);
  // "real" resolves against dir_ and does hold the tool, yet the entry is relative.
  setPath(L"real;" + oldPath_);
  EXPECT_FALSE(runTool("pwtool", {}).has_value());
}

TEST_F(RunToolWindowsTest, LookupTestsFilesBeyondMaxPathWithPolishLetters) {
  // Grown past the 260 characters of MAX_PATH. The length is taken after widening, since a Polish
  // letter is two bytes in UTF-8 but one UTF-16 unit.
  std::string folder = dir_.string();
  while (win::widen(folder).size() < 300) folder += "\\narzędzia gęślą jaźń";
  fs::create_directories(fs::path(win::widen(folder)));
  const std::string tool = folder + "\\pwtool.exe";
  // The content does not matter, as the file is looked at but never started.
  std::ofstream(fs::path(win::widen(tool)), std::ios::binary) << "MZ";

  const ExeLookupEnv env = processLookupEnv();
  EXPECT_TRUE(env.IsExecutable(tool));
  // A folder exists too, but its directory attribute rules it out.
  EXPECT_FALSE(env.IsExecutable(folder));
  // The spellings differ, so comparing text would fail; volume and file index agree.
  EXPECT_TRUE(env.SameFile(tool, folder + "\\.\\pwtool.exe"));
}

}  // namespace
}  // namespace pw
