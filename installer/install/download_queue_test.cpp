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
