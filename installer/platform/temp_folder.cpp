/*
 * Ties a folder's removal to an object's lifetime, with an interrupt covered meanwhile.
 */
#include "platform/temp_folder.h"

#include <utility>

namespace pw {

TempFolder::TempFolder(FileSystem& fs, std::string path)
    : fs_(fs), path_(std::move(path)), cleanup_(path_) {}

// Runs before cleanup_ is destroyed, so the folder stays registered during its removal.
TempFolder::~TempFolder() { (void)fs_.removeTree(path_); }

}  // namespace pw
