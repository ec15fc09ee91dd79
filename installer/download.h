// Downloading one address into one file.
#pragma once

#include <chrono>
#include <string>

#include "error.h"

namespace pw {

inline constexpr std::chrono::milliseconds kDownloadTimeLimit{300'000};

/// Fetches `url` and streams the body of a 200 answer into `destPath`
/// (created or truncated, mode 0666). Any other final status fails with
/// "HTTP <code>" and leaves `destPath` untouched. Nothing stays open when
/// the call returns.
[[nodiscard]] Status downloadFile(const std::string& url, const std::string& destPath,
                                  std::chrono::milliseconds timeLimit = kDownloadTimeLimit);

}  // namespace pw
