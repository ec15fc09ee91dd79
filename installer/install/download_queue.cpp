#include "install/download_queue.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "install/archive_check.h"
#include "install/download_space.h"
#include "platform/fs.h"
#include "util/path.h"

namespace pw {

namespace {
constexpr std::chrono::milliseconds kReportEvery{250};
// How often a download held back for space looks at the volume again: the
// player may free space meanwhile.
constexpr std::chrono::milliseconds kSpaceLookEvery{500};
}  // namespace

struct DownloadQueue::Entry {
  enum class Stage { Waiting, Running, Done };

  std::size_t Index = 0;
  DownloadJob Job;
  Stage At = Stage::Waiting;
  bool Taken = false;
  bool Released = false;
  bool WaitsToRetry = false;     // found the disk full beside other downloads
  bool StoppedForSpace = false;  // announced a length that did not fit beside the others
  std::string Folder;            // the entry's temporary folder, once made and until removed
  std::string File;              // the downloaded file inside it
  Status Outcome;
  DownloadState Progress;
};

DownloadQueue::DownloadQueue(std::vector<DownloadJob> jobs, std::size_t atOnce, Download download,
                             Result<std::string> folder, DownloadSpace space)
    : download_(std::move(download)),
      atOnce_(atOnce == 0 ? 1 : atOnce),
      folder_(std::move(folder)),
      space_(std::move(space)) {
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
  return next_ < entries_.size() && next_ < front_ + 2 * atOnce_ && retrying_ == 0;
}

// Called with the lock held: whether every entry before `entry` is released
// and no other downloads, so that `entry` has the disk to itself. Entries
// after it may still hold archives (they wait for it to be taken), or wait
// to be tried alone after it; one before it waiting so goes first.
bool DownloadQueue::aloneOnDisk(const Entry& entry) const {
  for (std::size_t i = front_; i < next_; ++i) {
    const Entry& other = *entries_[i];
    if (i == entry.Index || other.Released) continue;
    if (i < entry.Index) return false;
    if (other.At == Entry::Stage::Running && !other.WaitsToRetry) return false;
  }
  return true;
}

// A download that found the disk full while others downloaded beside it is
// tried again once it has the disk to itself, and no other starts
// meanwhile: a short disk makes downloads wait, and only a package that
// cannot fit on its own fails.
void DownloadQueue::retryAlone(Entry& entry, std::unique_lock<std::mutex>& lock) {
  ++retrying_;
  entry.WaitsToRetry = true;
  // What it wrote goes at once: it would take the space the others need.
  lock.unlock();
  removeFolder(entry);
  lock.lock();
  changed_.notify_all();
  changed_.wait(lock, [&] { return stopping_ || entry.Released || aloneOnDisk(entry); });
  entry.WaitsToRetry = false;
  if (!stopping_ && !entry.Released) {
    std::vector<std::string> dropped = dropLaterArchives(entry);
    lock.unlock();
    for (const std::string& folder : dropped) (void)removeTree(folder);
    runDownload(entry);
    lock.lock();
  }
  --retrying_;
}

// Called with the lock held, before `entry` is tried alone: the archives
// that entries after it downloaded meanwhile hold space it may need, and
// they cannot be unpacked before it. Unless `entry` is known to fit beside
// them, they are given up and download again after it; returns their
// folders, to be removed.
std::vector<std::string> DownloadQueue::dropLaterArchives(const Entry& entry) {
  std::vector<std::string> folders;
  if (const std::optional<std::uint64_t> size = sizeOf(entry); space_.FreeBytes && size) {
    Result<std::uint64_t> free = space_.FreeBytes();
    if (free && *free >= *size) return folders;
  }
  for (std::size_t i = next_; i-- > entry.Index + 1;) {
    Entry& later = *entries_[i];
    if (later.At != Entry::Stage::Done || later.Taken || later.Released || !later.Outcome) continue;
    later.At = Entry::Stage::Waiting;
    later.Progress = {};
    folders.push_back(std::exchange(later.Folder, {}));
    next_ = i;
  }
  return folders;
}

// Called with the lock held: the size an entry is expected to have.
std::optional<std::uint64_t> DownloadQueue::sizeOf(const Entry& entry) const {
  if (entry.Index < space_.Sizes.size() && space_.Sizes[entry.Index])
    return space_.Sizes[entry.Index];
  return entry.Progress.Total;
}

// Called with the lock held: what the entries started, `except` aside,
// hold on the volume or will.
SpaceInUse DownloadQueue::spaceInUse(const Entry* except) const {
  SpaceInUse inUse;
  for (std::size_t i = front_; i < next_; ++i) {
    const Entry& entry = *entries_[i];
    const std::uint64_t size = sizeOf(entry).value_or(0);
    if (entry.Released || &entry == except) continue;
    if (entry.At == Entry::Stage::Running) {
      inUse.StillToCome += size > entry.Progress.Received ? size - entry.Progress.Received : 0;
      ++inUse.Entries;
    } else if (entry.At == Entry::Stage::Done && entry.Outcome) {
      inUse.Waiting += size;
      ++inUse.Entries;
    }
  }
  return inUse;
}

// Called with the lock held: whether the next entry fits on the volume
// beside the downloads under way and those waiting to be unpacked.
bool DownloadQueue::spaceAllows() const {
  if (!space_.FreeBytes) return true;
  Result<std::uint64_t> free = space_.FreeBytes();
  return !free || mayStartDownload(*free, sizeOf(*entries_[next_]), spaceInUse(nullptr));
}

// Called with the lock held, once a download of no size known before it
// started announces its length: whether the rest of it fits beside the
// others. One that does not stops there and waits to be tried alone, so
// that it never fills the disk under an archive being unpacked.
bool DownloadQueue::fitsOnceAnnounced(const Entry& entry, std::uint64_t received,
                                      std::uint64_t total) const {
  if (!space_.FreeBytes) return true;
  Result<std::uint64_t> free = space_.FreeBytes();
  const std::uint64_t rest = total > received ? total - received : 0;
  return !free || mayStartDownload(*free, rest, spaceInUse(&entry));
}

void DownloadQueue::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Space is freed outside the queue too, so a wait for it looks again
    // now and then.
    auto ready = [this] {
      return stopping_ || next_ >= entries_.size() || (mayStart() && spaceAllows());
    };
    while (!ready()) {
      if (mayStart() && space_.FreeBytes) {
        changed_.wait_for(lock, kSpaceLookEvery);
      } else {
        changed_.wait(lock);
      }
    }
    if (stopping_ || next_ >= entries_.size()) return;
    Entry& entry = *entries_[next_++];
    if (entry.Released || entry.At != Entry::Stage::Waiting) continue;
    entry.At = Entry::Stage::Running;
    // Others beside it when it started or when it ended: entries after it
    // that downloaded meanwhile count too.
    bool shared = spaceInUse(&entry).Entries > 0;
    lock.unlock();
    runDownload(entry);
    lock.lock();
    shared = shared || spaceInUse(&entry).Entries > 0;
    if ((shared || entry.StoppedForSpace) && !entry.Outcome &&
        entry.Outcome.error().kind() == ErrorKind::DiskFull)
      retryAlone(entry, lock);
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
    entry.StoppedForSpace = false;
  }
  Status outcome = download_(
      entry.Job, file, [this, &entry](std::uint64_t received, std::optional<std::uint64_t> total) {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool announced = total && !sizeOf(entry);
        entry.Progress = {received, total};
        if (announced && !fitsOnceAnnounced(entry, received, *total)) entry.StoppedForSpace = true;
        return !stopping_ && !entry.StoppedForSpace;
      });
  std::lock_guard<std::mutex> lock(mutex_);
  if (entry.StoppedForSpace) {
    outcome = fail(Error("write " + file + ": za malo miejsca na dysku", ErrorKind::DiskFull));
  }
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
