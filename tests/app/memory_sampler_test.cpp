#include "base/memory_sampler.h"

#include "base/log.h"
#include "support/hang_guard.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace ostrel {
namespace {

using namespace std::chrono;

// Above the kernel's largest process id, so never a running process.
constexpr pid_t gone = 0x7ffffff0;

TEST(MemorySample, WorkersThatCannotBeReadAreLeftOut) {
  struct Case {
    std::vector<pid_t> ids;
    bool workers_known;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{gone}, false},
      {{gone, getpid()}, true},
      {{getpid()}, true},
  };
  for (const auto& c : cases) {
    const auto sample = take_memory_sample(c.ids);
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(sample->workers.has_value(), c.workers_known) << c.ids.size();
    ASSERT_TRUE(sample->own.has_value());
    EXPECT_GT(*sample->own, 0u);
    EXPECT_GT(sample->host.total, 0u);
  }
  // Two workers that are this process count it twice.
  const auto twice = take_memory_sample({getpid(), gone, getpid()});
  ASSERT_TRUE(twice && twice->workers && twice->own);
  EXPECT_GT(*twice->workers, *twice->own);
  EXPECT_FALSE(read_process_rss(gone).has_value());
}

// Counts repaint requests and lets the test wait for a number of them.
struct RepaintCounter {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;

  RepaintRequest request() {
    return [this] {
      {
        std::lock_guard lock(mutex);
        ++count;
      }
      changed.notify_all();
    };
  }
  bool wait_for(int n, milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return count >= n; });
  }
};

TEST(MemorySampler, PublishesEachPeriodAndFollowsTheWorkerList) {
  RepaintCounter repaints;
  std::optional<MemorySampler> sampler(start_memory_sampler(repaints.request(), milliseconds(20)));
  ASSERT_TRUE(sampler->running());
  const auto monitor = sampler->monitor();
  ASSERT_TRUE(repaints.wait_for(1, ostrel::testing::hang_limit));
  auto first = monitor->latest();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->workers.has_value());

  monitor->set_worker_ids({getpid()});
  std::unique_lock lock(repaints.mutex);
  const int seen = repaints.count;
  lock.unlock();
  ASSERT_TRUE(repaints.wait_for(seen + 2, ostrel::testing::hang_limit));
  const auto later = monitor->latest();
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE(later->workers.has_value());
  sampler.reset();
}

TEST(MemorySampler, StopsAtOnceWhileWaitingForTheNextPass) {
  // A period far longer than any test runs: only the stop waking the wait
  // can end it, however slow the machine.
  auto repaints = std::make_shared<RepaintCounter>();
  auto sampler = std::make_shared<std::optional<MemorySampler>>(start_memory_sampler(repaints->request(), hours(1)));
  ASSERT_TRUE(repaints->wait_for(1, ostrel::testing::hang_limit));
  auto stopped = std::make_shared<std::promise<void>>();
  std::future<void> stop_returned = stopped->get_future();
  std::thread stopper([repaints, sampler, stopped] {
    sampler->reset();  // the thread sleeps in its hour-long wait now
    stopped->set_value();
  });
  if (stop_returned.wait_for(seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "stopping the sampler sits out its period: the stop does not wake its wait";
    stopper.detach();  // it stays blocked on the sampler thread until the process ends
    return;
  }
  stopper.join();
  EXPECT_EQ(repaints->count, 1) << "no second pass before the stop";
}

TEST(MemorySampler, ASamplerDroppedBeforeItsFirstPassStillStops) {
  for (int i = 0; i < 20; ++i) {
    MemorySampler sampler = start_memory_sampler({});
    EXPECT_TRUE(sampler.running());
  }
}

}  // namespace
}  // namespace ostrel
