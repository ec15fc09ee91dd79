#include "install/download_queue.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "install/archive_check.h"
#include "platform/fs.h"
#include "util/path.h"

namespace pw {

namespace {
constexpr std::chrono::milliseconds kReportEvery{250};
}  // namespace

struct DownloadQueue::Entry {
  enum class Stage { Waiting, Running, Done };

  std::size_t Index = 0;
  DownloadJob Job;
  Stage At = Stage::Waiting;
  bool Taken = false;
  bool Released = false;
  std::string Folder;  // the entry's temporary folder, once made and until removed
  std::string File;    // the downloaded file inside it
  Status Outcome;
  DownloadState Progress;
};

DownloadQueue::DownloadQueue(std::vector<DownloadJob> jobs, std::size_t atOnce, Download download,
                             Result<std::string> folder)
    : download_(std::move(download)),
      atOnce_(atOnce == 0 ? 1 : atOnce),
      folder_(std::move(folder)) {
  for (DownloadJob& job : jobs) {
    entries_.push_back(std::make_unique<Entry>());
    entries_.back()->Index = entries_.size() - 1;
    entries_.back()->Job = std::move(job);
  }
  const std::size_t workers = std::min(atOnce_, entries_.size());
  for (std::size_t i = 0; i < workers; ++i) {
    // Without threads to be had, the downloads that did not get a worker
    // run in take(), one at a time, as they would with no queue.
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

DownloadQueue::~DownloadQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  for (auto& entry : entries_) removeFolder(*entry);
}

bool DownloadQueue::mayStart() const {
  return next_ < entries_.size() && next_ < front_ + 2 * atOnce_;
}

void DownloadQueue::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || next_ >= entries_.size() || mayStart(); });
    if (stopping_ || next_ >= entries_.size()) return;
    Entry& entry = *entries_[next_++];
    if (entry.Released || entry.At != Entry::Stage::Waiting) continue;
    entry.At = Entry::Stage::Running;
    lock.unlock();
    runDownload(entry);
    lock.lock();
    entry.At = Entry::Stage::Done;
    if (entry.Released) {
      lock.unlock();
      removeFolder(entry);
      lock.lock();
    }
    changed_.notify_all();
  }
}

// Runs with the lock not held; what it records, it records under the lock.
void DownloadQueue::runDownload(Entry& entry) {
  if (!folder_) {
    std::lock_guard<std::mutex> lock(mutex_);
    entry.Outcome = fail(folder_.error());
    return;
  }
  const std::string folder = joinPath({*folder_, "dl-" + std::to_string(entry.Index)});
  if (Status made = makeDir(folder); !made) {
    std::lock_guard<std::mutex> lock(mutex_);
    entry.Outcome = fail(std::move(made.error()));
    return;
  }
  const std::string file = joinPath({folder, "archive.zip"});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry.Folder = folder;
    entry.File = file;
  }
  Status outcome = download_(
      entry.Job, file, [this, &entry](std::uint64_t received, std::optional<std::uint64_t> total) {
        std::lock_guard<std::mutex> lock(mutex_);
        entry.Progress = {received, total};
        return !stopping_;
      });
  std::lock_guard<std::mutex> lock(mutex_);
  entry.Outcome = std::move(outcome);
}

void DownloadQueue::removeFolder(Entry& entry) {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    folder = std::exchange(entry.Folder, {});
  }
  // Nobody could act on a failure to remove a temporary folder.
  if (!folder.empty()) (void)removeTree(folder);
}

Status DownloadQueue::take(std::size_t index, const std::string& destPath,
                           const WaitReport& waiting) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (index >= entries_.size()) return fail("no download " + std::to_string(index));
  Entry& entry = *entries_[index];
  if (entry.Taken || entry.Released) return fail("download already taken");
  entry.Taken = true;
  if (entry.At == Entry::Stage::Waiting && workers_.empty()) {
    entry.At = Entry::Stage::Running;
    lock.unlock();
    runDownload(entry);
    lock.lock();
    entry.At = Entry::Stage::Done;
  }
  while (entry.At != Entry::Stage::Done) {
    if (changed_.wait_for(lock, kReportEvery, [&entry] { return entry.At == Entry::Stage::Done; }))
      break;
    if (waiting) {
      const DownloadState state = entry.Progress;
      lock.unlock();
      waiting(state);
      lock.lock();
    }
  }
  if (!entry.Outcome) return fail(entry.Outcome.error());
  const std::string file = entry.File;
  lock.unlock();
  // The archive's digest, when its download left one, goes with it.
  if (entryType(archiveDigestPath(file))) {
    if (Status moved = moveFile(archiveDigestPath(file), archiveDigestPath(destPath)); !moved)
      return moved;
  }
  return moveFile(file, destPath);
}

void DownloadQueue::release(std::size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (index >= entries_.size() || entries_[index]->Released) return;
  Entry& entry = *entries_[index];
  entry.Released = true;
  while (front_ < entries_.size() && entries_[front_]->Released) ++front_;
  const bool running = entry.At == Entry::Stage::Running;
  lock.unlock();
  changed_.notify_all();
  // A running download's folder goes when it ends (in work()).
  if (!running) removeFolder(entry);
}

}  // namespace pw
