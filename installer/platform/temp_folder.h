// A temporary folder that the program owns for a while: removed with
// everything in it when its owner goes, and by an interrupt before that.
#pragma once

#include <string>

#include "platform/fs.h"
#include "platform/interrupt.h"

namespace pw {

/// Owns the existing folder `path`: registers it with an interrupt's
/// clean-up while alive, and removes it through `fs` with everything in it
/// when destroyed (a failure to remove is let go).
class TempFolder {
 public:
  TempFolder(FileSystem& fs, std::string path);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  FileSystem& fs_;
  std::string path_;
  InterruptCleanup cleanup_;
};

}  // namespace pw
