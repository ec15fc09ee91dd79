// Downloading a run's archives ahead of their installs, several at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "install/download.h"
#include "install/download_space.h"
#include "util/error.h"

namespace pw {

/// Keeps a queue's downloads within the free space of the volume they land
/// on (see mayStartDownload): a download waits while it would not fit.
struct DownloadSpace {
  /// The volume's free space now; unset (or failing): no rule.
  std::function<Result<std::uint64_t>()> FreeBytes;
  /// Each entry's expected size, in list order, where known.
  std::vector<std::optional<std::uint64_t>> Sizes;
};

/// How far one download has come.
struct DownloadState {
  std::uint64_t Received = 0;
  std::optional<std::uint64_t> Total;  // the announced length, when known
};

/// Downloads a list of jobs, in list order, each into a file of its own
/// in a folder of its own ("dl-<index>") inside `folder`, at most `atOnce`
/// at a time and at most 2 * `atOnce` ahead of the first entry not yet
/// released, and, with a DownloadSpace, only as the volume's free space
/// allows. A download that finds the disk full while others download beside
/// it, or whose announced length (where no size was known) would not fit
/// beside them, is tried again once it has the disk to itself (archives
/// of later entries that it may need the space of are downloaded again
/// after it). The user
/// takes the entries' files in turn and releases every entry when done
/// with it.
///
/// Every temporary folder is removed: an entry's when it is released (or,
/// when its download still runs then, as soon as that ends), and all that
/// are left when the queue is destroyed. Destroying the queue stops the
/// downloads under way at their next piece of data and waits for them.
class DownloadQueue {
 public:
  /// Fetches `job` into the file `destPath`, telling `progress` as it goes
  /// (and stopping when it answers false). The program's is downloadFile.
  using Download = std::function<Status(const DownloadJob& job, const std::string& destPath,
                                        const DownloadProgress& progress)>;
  /// Told about every quarter second while take() waits for a download.
  using WaitReport = std::function<void(const DownloadState& state)>;

  /// When `folder` holds an error (no folder to download into), every take
  /// fails with it.
  DownloadQueue(std::vector<DownloadJob> jobs, std::size_t atOnce, Download download,
                Result<std::string> folder, DownloadSpace space = {});
  ~DownloadQueue();
  DownloadQueue(const DownloadQueue&) = delete;
  DownloadQueue& operator=(const DownloadQueue&) = delete;

  /// Waits until entry `index` has downloaded, then moves its file to
  /// `destPath` (with its digest file, see archive_check.h, when there is
  /// one); or returns its download's error. A second take of one
  /// entry, or a take after its release, fails.
  [[nodiscard]] Status take(std::size_t index, const std::string& destPath,
                            const WaitReport& waiting = {});

  /// Done with entry `index`, taken or not: its temporary folder goes, and
  /// a download not yet started never starts.
  void release(std::size_t index);

 private:
  struct Entry;

  void work();
  void runDownload(Entry& entry);
  bool mayStart() const;
  std::optional<std::uint64_t> sizeOf(const Entry& entry) const;
  SpaceInUse spaceInUse(const Entry* except) const;
  bool spaceAllows() const;
  bool fitsOnceAnnounced(const Entry& entry, std::uint64_t received, std::uint64_t total) const;
  bool aloneOnDisk(const Entry& entry) const;
  void retryAlone(Entry& entry, std::unique_lock<std::mutex>& lock);
  std::vector<std::string> dropLaterArchives(const Entry& entry);
  void removeFolder(Entry& entry);

  Download download_;
  std::size_t atOnce_;
  Result<std::string> folder_;
  DownloadSpace space_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;   // the next entry to start
  std::size_t front_ = 0;  // entries before this one are all released
  bool stopping_ = false;
  std::size_t retrying_ = 0;  // downloads waiting to be tried again alone
  std::vector<std::thread> workers_;
};

}  // namespace pw
