// Test helpers: a temporary folder per test, and small file helpers built on
// fs.h. For tests only.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "util/path.h"

namespace pw::testing {

/// A fresh folder in the system's temporary folder, removed with everything
/// in it when the object goes away. A test that fails keeps its folder for
/// a look afterwards.
class TempDir {
 public:
  TempDir() {
    Result<std::string> made = makeTempDir("pakwright-test-");
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().text());
    if (made) path_ = *made;
  }
  ~TempDir() {
    if (path_.empty()) return;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test != nullptr && test->result()->Failed()) {
      std::cerr << "kept the test's folder " << path_ << "\n";
      return;
    }
    Status removed = removeTree(path_);
    EXPECT_TRUE(removed.has_value()) << (removed ? "" : removed.error().text());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// The path of `relative` (elements separated by "/" or "\") inside.
  std::string operator/(std::string_view relative) const { return joinPath({path_, relative}); }

 private:
  std::string path_;
};

/// Writes `content` to a new or truncated file, making its folder first.
inline void writeTestFile(const std::string& path, std::string_view content, unsigned mode = 0666) {
  ASSERT_TRUE(makeDirs(parentDir(path)).has_value()) << path;
  Result<File> file = File::create(path, mode);
  ASSERT_TRUE(file.has_value()) << file.error().text();
  ASSERT_TRUE(file->writeAll(content.data(), content.size()).has_value()) << path;
}

/// The folder's entries as listDirEntries gives them, after checking that
/// each says of itself what entryType and fileStat say of its path.
inline std::vector<DirEntry> listCheckedEntries(const std::string& dir) {
  std::vector<DirEntry> entries;
  Status listed = listDirEntries(dir, entries);
  EXPECT_TRUE(listed.has_value()) << (listed ? "" : listed.error().text());
  for (const DirEntry& entry : entries) {
    const std::string path = joinPath({dir, entry.Name});
    EXPECT_EQ(entryType(path), entry.Type) << path;
    if (entry.Type == EntryType::Directory) {
      EXPECT_EQ(entry.Stat.Size, 0u) << path;
      EXPECT_EQ(entry.Stat.ModifiedTime, 0) << path;
      continue;
    }
    Result<FileStat> stat = fileStat(path);
    EXPECT_TRUE(stat.has_value()) << path;
    if (!stat) continue;
    EXPECT_EQ(entry.Stat.Size, stat->Size) << path;
    EXPECT_EQ(entry.Stat.ModifiedTime, stat->ModifiedTime) << path;
  }
  return entries;
}

/// The file's content, or "<error: ...>" when it cannot be read.
inline std::string readTestFile(const std::string& path) {
  Result<std::string> content = readFile(path);
  return content ? *content : "<error: " + content.error().text() + ">";
}

}  // namespace pw::testing
