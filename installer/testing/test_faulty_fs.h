// A file system for tests that fails on demand: the Nth create, write,
// flush, rename or remove (making a folder or opening a file to append to
// counts as a create), or every one from
// the Nth on. Everything else goes to the platform's file system. For tests
// only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace pw::testing {

class FaultyFileSystem : public FileSystem {
 public:
  enum class Mode {
    Once,        // the Nth operation fails, the ones after it work again
    FromThenOn,  // the Nth and every later one fail, as on a disk that died
  };

  /// Fails operation number `failAt` (counted from 1); 0 fails nothing.
  explicit FaultyFileSystem(long failAt = 0, Mode mode = Mode::Once)
      : failAt_(failAt), mode_(mode) {}

  /// How many operations that can fail were asked for.
  long count() const { return count_; }
  /// Whether a fault was injected.
  bool fired() const { return fired_; }

  Status makeDir(const std::string& path) override {
    if (Status ok = check("mkdir", path); !ok) return ok;
    return FileSystem::makeDir(path);
  }
  Result<std::string> makeTempDir(const std::string& prefix) override {
    if (Status ok = check("mkdirtemp", prefix); !ok) return fail(ok.error());
    return FileSystem::makeTempDir(prefix);
  }
  Result<File> create(const std::string& path, unsigned mode) override {
    if (Status ok = check("open", path); !ok) return fail(ok.error());
    return FileSystem::create(path, mode);
  }
  Result<File> openAppend(const std::string& path, unsigned mode) override {
    if (Status ok = check("open", path); !ok) return fail(ok.error());
    return FileSystem::openAppend(path, mode);
  }
  Status flush(File& file) override {
    if (Status ok = check("flush", "file"); !ok) return ok;
    return FileSystem::flush(file);
  }
  Status write(File& file, const void* buffer, std::size_t size) override {
    if (Status ok = check("write", "file"); !ok) return ok;
    return FileSystem::write(file, buffer, size);
  }
  Status rename(const std::string& from, const std::string& to) override {
    if (Status ok = check("rename", from); !ok) return ok;
    return FileSystem::rename(from, to);
  }
  Status replace(const std::string& from, const std::string& to) override {
    if (Status ok = check("rename", from); !ok) return ok;
    return FileSystem::replace(from, to);
  }
  Status remove(const std::string& path) override {
    if (Status ok = check("remove", path); !ok) return ok;
    return FileSystem::remove(path);
  }
  Status removeTree(const std::string& path) override {
    if (Status ok = check("remove", path); !ok) return ok;
    return FileSystem::removeTree(path);
  }

 private:
  Status check(std::string_view op, const std::string& path) {
    ++count_;
    const bool failing =
        failAt_ > 0 && (count_ == failAt_ || (mode_ == Mode::FromThenOn && count_ > failAt_));
    if (!failing) return {};
    fired_ = true;
    return fail(std::string(op) + " " + path + ": injected fault");
  }

  long failAt_;
  Mode mode_;
  long count_ = 0;
  bool fired_ = false;
};

}  // namespace pw::testing
