#include "install/download_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "testing/test_temp_dir.h"
#include "util/path.h"

namespace pw {
namespace {

using namespace std::chrono_literals;
using testing::readTestFile;
using testing::TempDir;
using testing::writeTestFile;

// A stand-in for the network: every address downloads at once unless the
// test holds it back; holding stays until the address is let go, or until
// the queue asks the download to stop.
class FakeNet {
 public:
  DownloadQueue::Download download() {
    return [this](const DownloadJob& job, const std::string& destPath,
                  const DownloadProgress& progress) -> Status {
      const std::string& url = job.Url;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        started_.push_back(url);
        folders_.insert(parentOf(destPath));
        ++running_;
        maxRunning_ = std::max(maxRunning_, running_);
        changed_.notify_all();
        while (held_.contains(url)) {
          lock.unlock();
          const bool goOn = progress(7, 10);
          lock.lock();
          if (!goOn) {
            --running_;
            changed_.notify_all();
            return fail(kDownloadStopped);
          }
          changed_.wait_for(lock, 5ms);
        }
        --running_;
        ++finished_;
        changed_.notify_all();
      }
      if (auto failure = failures_.find(url); failure != failures_.end())
        return fail(failure->second);
      writeTestFile(destPath, "archive from " + url);
      return {};
    };
  }

  void hold(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(url);
  }
  void letGo(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(url);
    changed_.notify_all();
  }
  void failWith(const std::string& url, const std::string& text) { failures_[url] = text; }

  // Waits (at most 10 s) until `done` holds; returns whether it did.
  template <class Done>
  bool waitUntil(Done done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return done(*this); });
  }

  // The addresses started, sorted: workers that start at the same moment
  // reach this stand-in in any order.
  std::vector<std::string> started() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> sorted = started_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  std::set<std::string> folders() {
    std::lock_guard<std::mutex> lock(mutex_);
    return folders_;
  }
  int maxRunning() {
    std::lock_guard<std::mutex> lock(mutex_);
    return maxRunning_;
  }
  int running_ = 0;
  int finished_ = 0;

 private:
  static std::string parentOf(const std::string& path) {
    return path.substr(0, path.find_last_of("/\\"));
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> held_;
  std::map<std::string, std::string> failures_;
  std::vector<std::string> started_;
  std::set<std::string> folders_;
  int maxRunning_ = 0;
};

std::vector<std::string> addresses(int n) {
  std::vector<std::string> urls;
  for (int i = 0; i < n; ++i) urls.push_back("https://cdn.test/" + std::to_string(i) + ".zip");
  return urls;
}

std::vector<DownloadJob> jobsFor(const std::vector<std::string>& urls) {
  std::vector<DownloadJob> jobs;
  for (const std::string& url : urls) jobs.push_back({url});
  return jobs;
}

void expectAllRemoved(const std::set<std::string>& folders) {
  for (const std::string& folder : folders) EXPECT_FALSE(dirExists(folder)) << folder;
}

TEST(DownloadQueueTest, EachTakeGetsItsOwnArchiveAndNoFolderIsLeft) {
  TempDir tmp;
  FakeNet net;
  net.failWith("https://cdn.test/2.zip", "HTTP 404");
  const std::vector<std::string> urls = addresses(6);
  {
    DownloadQueue queue(jobsFor(urls), 3, net.download(), tmp.path());
    for (std::size_t i = 0; i < urls.size(); ++i) {
      const std::string dest = tmp / ("got" + std::to_string(i) + ".zip");
      Status taken = queue.take(i, dest);
      if (i == 2) {
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().text(), "HTTP 404");
        EXPECT_FALSE(dirExists(dest));
      } else {
        ASSERT_TRUE(taken) << taken.error().text();
        EXPECT_EQ(readTestFile(dest), "archive from " + urls[i]);
      }
      EXPECT_FALSE(queue.take(i, dest)) << "a second take of one entry";
      queue.release(i);
    }
    EXPECT_EQ(net.started(), urls);  // each once
    EXPECT_LE(net.maxRunning(), 3);
    expectAllRemoved(net.folders());
  }
  EXPECT_EQ(net.folders().size(), urls.size());
}

TEST(DownloadQueueTest, ASlowFirstDownloadHoldsNoOtherBack) {
  TempDir tmp;
  FakeNet net;
  const std::vector<std::string> urls = addresses(10);
  net.hold(urls[0]);
  DownloadQueue queue(jobsFor(urls), 2, net.download(), tmp.path());
  // With the first one stuck, the other worker goes on alone, up to the
  // window of 2 * 2 entries past the first one not released.
  ASSERT_TRUE(net.waitUntil([](FakeNet& n) { return n.finished_ == 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(net.started(), std::vector<std::string>(urls.begin(), urls.begin() + 4));

  // Waiting reports what the first one has so far.
  std::vector<DownloadState> reports;
  std::thread letGo([&] {
    std::this_thread::sleep_for(600ms);
    net.letGo(urls[0]);
  });
  Status taken = queue.take(0, tmp / "first.zip",
                            [&](const DownloadState& state) { reports.push_back(state); });
  letGo.join();
  ASSERT_TRUE(taken);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().Received, 7u);
  EXPECT_EQ(reports.back().Total, 10u);
  queue.release(0);
  ASSERT_TRUE(net.waitUntil([](FakeNet& n) { return n.finished_ == 5; }));
}

TEST(DownloadQueueTest, ReleasedEntriesNeverStartAndTheEndStopsRunningOnes) {
  TempDir tmp;
  FakeNet net;
  const std::vector<std::string> urls = addresses(8);
  net.hold(urls[0]);
  net.hold(urls[1]);
  {
    DownloadQueue queue(jobsFor(urls), 2, net.download(), tmp.path());
    queue.release(2);  // released before its turn: never fetched
    ASSERT_TRUE(net.waitUntil([](FakeNet& n) { return n.running_ == 2; }));
    net.letGo(urls[1]);
    ASSERT_TRUE(net.waitUntil([](FakeNet& n) { return n.finished_ == 2; }));
    EXPECT_EQ(net.started(), (std::vector<std::string>{urls[0], urls[1], urls[3]}));
    queue.release(0);  // still downloading: its folder goes when it ends
  }
  // The end stopped the held download and removed every folder.
  EXPECT_EQ(net.running_, 0);
  EXPECT_EQ(net.maxRunning(), 2);
  expectAllRemoved(net.folders());
}

TEST(DownloadQueueTest, OneAtATime) {
  TempDir tmp;
  FakeNet net;
  const std::vector<std::string> urls = addresses(4);
  DownloadQueue queue(jobsFor(urls), 1, net.download(), tmp.path());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    ASSERT_TRUE(queue.take(i, tmp / "a.zip"));
    queue.release(i);
  }
  EXPECT_EQ(net.maxRunning(), 1);
  EXPECT_EQ(net.started(), urls);
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

// A volume of a given size that the downloads fill: each archive takes its
// size while it downloads and until its entry is released (unpacked); one
// that does not fit fails as a full disk does.
class FakeVolume {
 public:
  explicit FakeVolume(std::uint64_t capacity) : capacity_(capacity) {}

  DownloadQueue::Download download(const std::vector<std::uint64_t>& sizes) {
    return [this, sizes](const DownloadJob& job, const std::string& destPath,
                         const DownloadProgress& progress) -> Status {
      const std::string& url = job.Url;
      const std::uint64_t size = sizes[std::stoul(url.substr(url.rfind('/') + 1))];
      // The length is announced before any byte lands.
      if (!progress(0, size)) return fail("stopped");
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (used_ + size > capacity_) {
          ++foundFull_;
          return fail(
              Error("write " + destPath + ": No space left on device", ErrorKind::DiskFull));
        }
        used_ += size;
        peak_ = std::max(peak_, used_);
      }
      (void)progress(size, size);
      std::this_thread::sleep_for(2ms);
      testing::writeTestFile(destPath, url);
      return {};
    };
  }
  DownloadSpace space(const std::vector<std::uint64_t>& sizes) {
    DownloadSpace rule;
    rule.FreeBytes = [this]() -> Result<std::uint64_t> {
      std::lock_guard<std::mutex> lock(mutex_);
      return capacity_ - used_;
    };
    rule.Sizes.assign(sizes.begin(), sizes.end());
    return rule;
  }
  void unpacked(std::uint64_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    used_ -= size;
  }
  std::uint64_t peak() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
  }
  // How often a download found the disk full.
  int foundFull() {
    std::lock_guard<std::mutex> lock(mutex_);
    return foundFull_;
  }

 private:
  std::mutex mutex_;
  std::uint64_t capacity_;
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
  int foundFull_ = 0;
};

// Takes and releases every entry in order; returns the errors' texts (empty
// for a success).
std::vector<std::string> takeAll(DownloadQueue& queue, FakeVolume& volume, const TempDir& tmp,
                                 const std::vector<std::uint64_t>& sizes) {
  std::vector<std::string> outcomes;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    Status taken = queue.take(i, tmp / ("got" + std::to_string(i) + ".zip"));
    outcomes.push_back(taken ? std::string() : taken.error().text());
    if (taken) volume.unpacked(sizes[i]);
    queue.release(i);
  }
  return outcomes;
}

TEST(DownloadQueueSpaceTest, AShortDiskMakesDownloadsWaitNotFail) {
  TempDir tmp;
  constexpr std::uint64_t kCapacity = 2 << 20;
  const std::vector<std::uint64_t> sizes(10, 700 << 10);
  FakeVolume volume(kCapacity);
  std::vector<std::string> outcomes;
  {
    DownloadQueue queue(jobsFor(addresses(10)), 8, volume.download(sizes), tmp.path(),
                        volume.space(sizes));
    outcomes = takeAll(queue, volume, tmp, sizes);
  }
  EXPECT_EQ(outcomes, std::vector<std::string>(10));
  EXPECT_LE(volume.peak(), kCapacity);
}

TEST(DownloadQueueSpaceTest, OnlyAPackageThatCannotFitAloneFails) {
  TempDir tmp;
  constexpr std::uint64_t kCapacity = 2 << 20;
  std::vector<std::uint64_t> sizes(6, 700 << 10);
  sizes[3] = 3 << 20;
  FakeVolume volume(kCapacity);
  std::vector<std::string> outcomes;
  {
    DownloadQueue queue(jobsFor(addresses(6)), 4, volume.download(sizes), tmp.path(),
                        volume.space(sizes));
    outcomes = takeAll(queue, volume, tmp, sizes);
  }
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (i == 3) {
      EXPECT_TRUE(outcomes[i].ends_with(": No space left on device")) << outcomes[i];
    } else {
      EXPECT_EQ(outcomes[i], "") << i;
    }
  }
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

TEST(DownloadQueueSpaceTest, WithoutSizesADownloadThatFindsTheDiskFullTriesAgainAlone) {
  // No size is known before the downloads start: one that fills the disk
  // beside others waits and is tried again with the disk to itself; only
  // the one that cannot fit alone fails. (Whether the third finds the disk
  // full depends on when it starts; its outcome does not.)
  TempDir tmp;
  const std::vector<std::uint64_t> sizes = {700 << 10, 700 << 10, 700 << 10, 3 << 20};
  FakeVolume volume(2 << 20);
  std::vector<std::string> outcomes;
  {
    DownloadQueue queue(jobsFor(addresses(4)), 2, volume.download(sizes), tmp.path());
    outcomes = takeAll(queue, volume, tmp, sizes);
  }
  EXPECT_EQ(outcomes[0], "");
  EXPECT_EQ(outcomes[1], "");
  EXPECT_EQ(outcomes[2], "");
  EXPECT_TRUE(outcomes[3].ends_with(": No space left on device")) << outcomes[3];
}

TEST(DownloadQueueSpaceTest, ADownloadTriedAloneGetsTheSpaceOfLaterArchives) {
  // No sizes are known. The first archive needs most of the disk, and the
  // two after it download first: their archives cannot be unpacked before
  // it. Tried alone, the first gets their space; they download again.
  TempDir tmp;
  constexpr std::uint64_t kCapacity = 2 << 20;
  const std::vector<std::uint64_t> sizes = {1800 << 10, 400 << 10, 400 << 10};
  std::mutex mutex;
  std::condition_variable laterDone;
  std::map<std::string, std::uint64_t> written;  // each archive's size, by its path
  int tries = 0;
  auto onDisk = [&] {
    std::uint64_t sum = 0;
    for (const auto& [path, size] : written) sum += entryType(path) ? size : 0;
    return sum;
  };
  auto download = [&](const DownloadJob& job, const std::string& destPath,
                      const DownloadProgress&) -> Status {
    const std::size_t index = std::stoul(job.Url.substr(job.Url.rfind('/') + 1));
    std::unique_lock<std::mutex> lock(mutex);
    ++tries;
    if (index == 0) laterDone.wait(lock, [&] { return written.size() >= 2; });
    if (onDisk() + sizes[index] > kCapacity)
      return fail(Error("write " + destPath + ": No space left on device", ErrorKind::DiskFull));
    writeTestFile(destPath, job.Url);
    written[destPath] = sizes[index];
    laterDone.notify_all();
    return {};
  };
  std::vector<std::string> outcomes;
  {
    DownloadQueue queue(jobsFor(addresses(3)), 3, download, tmp.path());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string got = tmp / ("got" + std::to_string(i) + ".zip");
      Status taken = queue.take(i, got);
      outcomes.push_back(taken ? readTestFile(got) : taken.error().text());
      // Unpacked: the archive's space is free again.
      if (taken) (void)removePath(got);
      queue.release(i);
    }
  }
  EXPECT_EQ(outcomes, addresses(3));
  EXPECT_GE(tries, 6);  // the first failed once, the later two downloaded twice
}

TEST(DownloadQueueSpaceTest, DownloadsThatFoundTheDiskFullTogetherAreTriedAloneInTurn) {
  // Both find the disk full beside each other; tried again, each has the
  // disk to itself, the first one first: two retries at once would find it
  // full again, and then for good.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TempDir tmp;
    std::mutex mutex;
    std::condition_variable changed;
    int firstTries = 0, running = 0;
    std::vector<std::size_t> retried;
    bool overlapped = false;
    auto download = [&](const DownloadJob& job, const std::string& destPath,
                        const DownloadProgress&) -> Status {
      const std::size_t index = std::stoul(job.Url.substr(job.Url.rfind('/') + 1));
      std::unique_lock<std::mutex> lock(mutex);
      if (firstTries < 2) {
        ++firstTries;
        changed.notify_all();
        changed.wait(lock, [&] { return firstTries == 2; });
        return fail(Error("write " + destPath + ": No space left on device", ErrorKind::DiskFull));
      }
      retried.push_back(index);
      overlapped = overlapped || running > 0;
      ++running;
      lock.unlock();
      std::this_thread::sleep_for(1ms);
      writeTestFile(destPath, job.Url);
      lock.lock();
      --running;
      return {};
    };
    std::vector<std::string> outcomes;
    {
      DownloadQueue queue(jobsFor(addresses(2)), 2, download, tmp.path());
      for (std::size_t i = 0; i < 2; ++i) {
        const std::string got = tmp / ("got" + std::to_string(i) + ".zip");
        Status taken = queue.take(i, got);
        outcomes.push_back(taken ? readTestFile(got) : taken.error().text());
        queue.release(i);
      }
    }
    EXPECT_EQ(outcomes, addresses(2));
    EXPECT_EQ(retried, (std::vector<std::size_t>{0, 1}));
    EXPECT_FALSE(overlapped);
  }
}

TEST(DownloadQueueSpaceTest, ALengthThatDoesNotFitBesideAnArchiveWaitsForItsUnpacking) {
  // The catalogue gives no sizes; a download learns its length as it
  // starts. One whose length would not fit beside an archive still to be
  // unpacked stops before it fills the disk under that unpacking, and goes
  // in once the archive is done with.
  TempDir tmp;
  constexpr std::uint64_t kCapacity = 2 << 20;
  const std::vector<std::uint64_t> sizes(2, 1500 << 10);
  FakeVolume volume(kCapacity);
  DownloadSpace space = volume.space(sizes);
  space.Sizes.clear();
  std::vector<std::string> outcomes;
  {
    DownloadQueue queue(jobsFor(addresses(2)), 1, volume.download(sizes), tmp.path(),
                        std::move(space));
    outcomes = takeAll(queue, volume, tmp, sizes);
  }
  EXPECT_EQ(outcomes, std::vector<std::string>(2));
  EXPECT_EQ(volume.foundFull(), 0);
}

}  // namespace
}  // namespace pw
