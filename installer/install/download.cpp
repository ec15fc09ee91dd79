#include "install/download.h"

#include <memory>
#include <string>

#include "install/archive_check.h"
#include "net/http_client.h"
#include "net/retry.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/sha256.h"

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

}  // namespace

Status downloadFile(const std::string& url, const std::string& destPath,
                    std::chrono::milliseconds timeLimit, const DownloadProgress& progress) {
  auto response = httpGet(url, timeLimit);
  if (!response) return fail(response.error());
  // The body is declared before the file, so on every way out the file
  // closes first and the body after it.
  std::unique_ptr<HttpBody> body = std::move(response->Body);
  if (response->Status != 200) {
    return fail(
        Error("HTTP " + std::to_string(response->Status), statusErrorKind(response->Status)));
  }

  auto hash = Sha256::make();
  if (!hash) return fail(std::move(hash.error()));
  auto file = File::create(destPath, 0666);
  if (!file) return fail(file.error());

  // The body comes in pieces of a TLS record or so; gathering them into
  // one block before writing saves most of the write calls.
  auto buffer = std::make_unique_for_overwrite<char[]>(kWriteBlock);
  const std::optional<std::uint64_t> total = response->ContentLength;
  std::uint64_t received = 0;
  Status copied;
  for (bool atEnd = false; !atEnd;) {
    if (interruptRequested()) {
      copied = fail(interruptedError());
      break;
    }
    std::size_t filled = 0;
    while (filled < kWriteBlock) {
      auto n = body->read(buffer.get() + filled, kWriteBlock - filled);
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
      if (progress && !progress(received, total)) {
        copied = fail(kDownloadStopped);
        break;
      }
    }
    // What arrived before a failure is written all the same: the file
    // holds every byte received, as it would with no gathering.
    if (filled > 0) {
      if (auto wrote = file->writeAll(buffer.get(), filled); !wrote && copied) {
        copied = fail(wrote.error());
      }
      if (auto hashed = hash->update(buffer.get(), filled); !hashed && copied) {
        copied = fail(hashed.error());
      }
    }
    if (!copied) break;
  }
  file->close();
  body.reset();
  if (copied) copied = writeDigest(destPath, *hash, received);
  return copied;
}

Status downloadWithRetries(const std::string& url, const std::string& destPath,
                           const DownloadProgress& progress) {
  // After the wait the progress starts again from nothing, and a queue
  // that is stopping (its answer false) gets no further try.
  auto wait = [&](std::chrono::milliseconds delay) {
    return waitUnlessInterrupted(delay) && (!progress || progress(0, std::nullopt));
  };
  return withRetries([&] { return downloadFile(url, destPath, kDownloadTimeLimit, progress); },
                     std::nullopt, wait);
}

}  // namespace pw
