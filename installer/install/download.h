// Downloading one address into one file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "util/error.h"

namespace pw {

inline constexpr std::chrono::milliseconds kDownloadTimeLimit{300'000};

/// Told after every piece of the body: the bytes received so far and the
/// body's announced length, when known. Returning false stops the download,
/// which then fails with kDownloadStopped.
using DownloadProgress =
    std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)>;

inline constexpr const char* kDownloadStopped = "download stopped";

/// Fetches `url` and streams the body of a 200 answer into `destPath`
/// (created or truncated, mode 0666), hashing it on the way; once the whole
/// body is written, its length and SHA-256 go into the file
/// archiveDigestPath(destPath) (see archive_check.h). Any other final
/// status fails with "HTTP <code>" (of ErrorKind::Transient for 5xx) and
/// leaves `destPath` untouched. Nothing stays open when the call returns.
/// Safe to call from several threads at once. It tries once: callers retry
/// with withRetries.
[[nodiscard]] Status downloadFile(const std::string& url, const std::string& destPath,
                                  std::chrono::milliseconds timeLimit = kDownloadTimeLimit,
                                  const DownloadProgress& progress = {});

/// downloadFile with kDownloadTimeLimit, tried again after a transient
/// failure as withRetries does (see retry.h), each try starting the file
/// afresh with a time limit of its own. After each wait, `progress` hears
/// of a fresh start (0 bytes, no length); when it answers false, or an
/// interrupt comes during the wait, no further try is made.
[[nodiscard]] Status downloadWithRetries(const std::string& url, const std::string& destPath,
                                         const DownloadProgress& progress = {});

}  // namespace pw
