#include "install/download.h"

#include <memory>
#include <random>
#include <string>

#include "install/archive_check.h"
#include "net/host_gate.h"
#include "net/retry.h"
#include "net/url.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/sha256.h"
#include "util/ascii.h"

namespace pw {

namespace {
constexpr std::size_t kWriteBlock = 128 * 1024;

Status writeDigest(const std::string& archivePath, Sha256& hash, std::uint64_t bytes) {
  Result<std::string> hex = hash.finishHex();
  if (!hex) return fail(std::move(hex.error()));
  const std::string path = archiveDigestPath(archivePath);
  auto file = File::create(path, 0666);
  if (!file) return fail(std::move(file.error()));
  const std::string text = encodeArchiveDigest({bytes, *hex});
  return file->writeAll(text.data(), text.size());
}

// What a later try may send back as If-Range: only a strong validator of
// an answer that offered byte ranges of the bytes as sent (a gzip body's
// ranges are of the encoded bytes).
std::string rangeValidator(const HttpResponse& response) {
  if (response.Encoded || !equalsAsciiFold(response.AcceptRanges, "bytes")) return {};
  if (!response.ETag.empty() && !response.ETag.starts_with("W/")) return response.ETag;
  return response.LastModified;
}

// Whether a 206's Content-Range ("bytes 100-999/1000") starts at `offset`.
bool rangeStartsAt(std::string_view contentRange, std::uint64_t offset) {
  const std::string prefix = "bytes " + std::to_string(offset) + "-";
  return contentRange.starts_with(prefix);
}

// Hashes the first `bytes` bytes of the file at `path`, which a resumed
// try keeps.
Status hashPrefix(const std::string& path, std::uint64_t bytes, Sha256& hash) {
  auto file = File::openRead(path);
  if (!file) return fail(std::move(file.error()));
  auto buffer = std::make_unique_for_overwrite<char[]>(kWriteBlock);
  while (bytes > 0) {
    auto n = file->read(buffer.get(),
                        static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kWriteBlock)));
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return fail("unexpected end of " + path);
    if (auto hashed = hash.update(buffer.get(), *n); !hashed) return hashed;
    bytes -= *n;
  }
  return {};
}

// The bytes of the file that a try may keep: those of an answer with a
// validator, when there are any.
std::uint64_t keptBytes(const std::string& destPath, const DownloadResume* resume) {
  if (resume == nullptr || resume->Validator.empty()) return 0;
  Result<FileStat> stat = fileStat(destPath);
  return stat ? stat->Size : 0;
}

// Copies the body into the file, hashing it, through one block; `received`
// counts on from the bytes the file already holds.
Status copyBody(HttpBody& body, File& file, Sha256& hash, std::uint64_t& received,
                std::optional<std::uint64_t> total, const DownloadProgress& progress) {
  // The body comes in pieces of a TLS record or so; gathering them into
  // one block before writing saves most of the write calls.
  auto buffer = std::make_unique_for_overwrite<char[]>(kWriteBlock);
  // The length is told before any byte lands, so that a download the disk
  // has no room for stops before it takes any.
  if (progress && total && !progress(received, total)) return fail(kDownloadStopped);
  Status copied;
  bool stopped = false;
  for (bool atEnd = false; !atEnd;) {
    if (interruptRequested()) return fail(interruptedError());
    std::size_t filled = 0;
    while (filled < kWriteBlock) {
      auto n = body.read(buffer.get() + filled, kWriteBlock - filled);
      if (!n) {
        copied = fail(n.error());
        break;
      }
      if (*n == 0) {
        atEnd = true;
        break;
      }
      filled += *n;
      received += *n;
      noteProgress();
      if (progress && !progress(received, total)) {
        copied = fail(kDownloadStopped);
        stopped = true;
        break;
      }
    }
    // What arrived before a failure of the transfer is written all the
    // same: the file holds every byte received, as it would with no
    // gathering, for a later try to resume from. A download stopped on
    // purpose writes no more.
    if (filled > 0 && !stopped) {
      if (auto wrote = file.writeAll(buffer.get(), filled); !wrote && copied) {
        copied = fail(wrote.error());
      }
      if (auto hashed = hash.update(buffer.get(), filled); !hashed && copied) {
        copied = fail(hashed.error());
      }
    }
    if (!copied) break;
  }
  return copied;
}

}  // namespace

Status downloadFile(const std::string& url, const std::string& destPath,
                    std::chrono::milliseconds timeLimit, const DownloadProgress& progress,
                    const DownloadOptions& options, DownloadResume* resume) {
  GetOptions get;
  get.ToHttp = options.ToHttp;
  get.StallLimit = options.StallLimit;
  const std::uint64_t kept = keptBytes(destPath, resume);
  if (kept > 0) {
    get.Range = "bytes=" + std::to_string(kept) + "-";
    get.IfRange = resume->Validator;
  }
  if (resume) resume->RetryAfter.reset();
  auto response = httpGet(url, timeLimit, get);
  if (!response) return fail(response.error());
  // The body is declared before the file, so on every way out the file
  // closes first and the body after it.
  std::unique_ptr<HttpBody> body = std::move(response->Body);
  const bool resumed = kept > 0 && response->Status == 206;
  if (resumed && !rangeStartsAt(response->ContentRange, kept)) {
    resume->Validator.clear();
    return fail(
        Error("HTTP 206: zly zakres \"" + response->ContentRange + "\"", ErrorKind::Transient));
  }
  if (response->Status != 200 && !resumed) {
    if (resume) {
      resume->RetryAfter = parseRetryAfter(response->RetryAfter, std::chrono::system_clock::now());
    }
    return fail(
        Error("HTTP " + std::to_string(response->Status), statusErrorKind(response->Status)));
  }
  if (resume && !resumed) resume->Validator = rangeValidator(*response);

  auto hash = Sha256::make();
  if (!hash) return fail(std::move(hash.error()));
  std::uint64_t received = 0;
  if (resumed) {
    if (Status hashed = hashPrefix(destPath, kept, *hash); !hashed) return hashed;
    received = kept;
  }
  auto file = resumed ? File::openAppend(destPath, 0666) : File::create(destPath, 0666);
  if (!file) return fail(file.error());
  std::optional<std::uint64_t> total = response->ContentLength;
  if (total) *total += received;

  Status copied = copyBody(*body, *file, *hash, received, total, progress);
  file->close();
  body.reset();
  if (copied) copied = writeDigest(destPath, *hash, received);
  return copied;
}

namespace {

// The host that a download's requests count against: its name and port.
std::string hostKey(const std::string& url) {
  Result<Url> parsed = parseUrl(url);
  return parsed ? parsed->Host + ":" + parsed->portOrDefault() : std::string();
}

double jitter() {
  thread_local std::minstd_rand random(std::random_device{}());
  return std::uniform_real_distribution<double>(0.0, 1.0)(random);
}

TryOutcome outcomeOf(const Status& status) {
  if (status) return TryOutcome::Success;
  return status.error().kind() == ErrorKind::Busy ? TryOutcome::Pushback : TryOutcome::Other;
}

}  // namespace

Status downloadWithRetries(const DownloadJob& job, const std::string& destPath,
                           const DownloadProgress& progress) {
  const std::string host = hostKey(job.Url);
  DownloadOptions options{job.ToHttp, kStallLimit};
  // While a try waits for its host, and after a wait, the progress starts
  // again from nothing; a queue that is stopping (its answer false) gets
  // no further try.
  auto keepGoing = [&] {
    return !interruptRequested() && (!progress || progress(0, std::nullopt));
  };
  RetryPlan plan;
  DownloadResume resume;
  (void)sinceProgress();  // the run's clock starts with its first download
  for (;;) {
    std::optional<HostSlot> slot = HostSlot::take(host, keepGoing);
    if (!slot) return fail(interruptRequested() ? interruptedError() : Error(kDownloadStopped));
    Status status = downloadFile(job.Url, destPath, kDownloadTimeLimit, progress, options, &resume);
    slot->leave(outcomeOf(status));
    if (status) {
      noteProgress();
      return status;
    }
    auto delay = plan.after(status.error(), resume.RetryAfter, sinceProgress(), jitter());
    if (!delay || !waitUnlessInterrupted(*delay) || !keepGoing()) return status;
  }
}

}  // namespace pw
