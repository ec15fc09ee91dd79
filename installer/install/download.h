// Downloading one address into one file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "util/error.h"

namespace pw {

/// A download has no overall time limit worth the name: a body that keeps
/// arriving is never cut. This one only ends a body that never ends.
inline constexpr std::chrono::milliseconds kDownloadTimeLimit{24 * 3600 * 1000};
/// No byte for this long ends a try.
inline constexpr std::chrono::milliseconds kStallLimit{30'000};

/// Told after every piece of the body: the bytes received so far and the
/// body's announced length, when known. Returning false stops the download,
/// which then fails with kDownloadStopped.
using DownloadProgress =
    std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)>;

inline constexpr const char* kDownloadStopped = "download stopped";

/// One archive to fetch.
struct DownloadJob {
  std::string Url;
  /// Allow where the catalogue gives the archive's SHA-256, which then
  /// vouches for bytes that came over plain http.
  RedirectToHttp ToHttp = RedirectToHttp::Refuse;
};

/// How one try is made, beyond its address.
struct DownloadOptions {
  RedirectToHttp ToHttp = RedirectToHttp::Refuse;
  std::chrono::milliseconds StallLimit = kStallLimit;
};

/// What one try leaves for the next one.
struct DownloadResume {
  /// The validator (a strong ETag, else Last-Modified) of the answer whose
  /// bytes the file holds, when that answer offered byte ranges: the next
  /// try asks for the rest with Range and If-Range. "" starts afresh.
  std::string Validator;
  /// The wait a busy answer (429, 503) asked for with Retry-After.
  std::optional<std::chrono::milliseconds> RetryAfter;
};

/// Fetches `url` and streams the body of a 200 answer into `destPath`
/// (created or truncated, mode 0666), hashing it on the way; once the whole
/// body is written, its length and SHA-256 go into the file
/// archiveDigestPath(destPath) (see archive_check.h). Any other final
/// status fails with "HTTP <code>" (its kind from statusErrorKind) and
/// leaves `destPath` untouched. Nothing stays open when the call returns.
/// With `resume` holding a validator and `destPath` holding bytes, it asks
/// for the rest: a 206 from the right offset is added to the file (the
/// digest covers the whole file), a 200 starts it afresh. `resume` then
/// tells what the next try may use. Safe to call from several threads at
/// once. It tries once: downloadWithRetries tries again.
[[nodiscard]] Status downloadFile(const std::string& url, const std::string& destPath,
                                  std::chrono::milliseconds timeLimit = kDownloadTimeLimit,
                                  const DownloadProgress& progress = {},
                                  const DownloadOptions& options = {},
                                  DownloadResume* resume = nullptr);

/// downloadFile tried as RetryPlan says (see retry.h), each try within the
/// host's limit of requests at once (see host_gate.h) and resuming what
/// the tries before it received where the server allows. After each wait,
/// `progress` hears of a fresh start (0 bytes, no length); when it answers
/// false, or an interrupt comes, no further try is made.
[[nodiscard]] Status downloadWithRetries(const DownloadJob& job, const std::string& destPath,
                                         const DownloadProgress& progress = {});

}  // namespace pw
