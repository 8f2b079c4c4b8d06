// Work spread over the pool with each result taken as soon as it is done:
// a slow item holds back no later one, every result is taken once, and
// the takes never overlap.
#include "base/as_done_pool.h"
#include "base/in_order_pool.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace ostrel {
namespace {

// Item 0's work waits until item 1 has been taken (at most `limit`); the
// order in which the items were taken, and whether item 0 gave up.
struct Race {
  std::vector<size_t> taken;
  bool gave_up = false;
};

template <class Run>
Race slow_first_item(Run run, std::chrono::seconds limit) {
  Race race;
  std::mutex mutex;
  std::condition_variable changed;
  // Two threads, so that item 1 can be worked on while item 0 waits.
  tbb::task_arena two(2);
  two.execute([&] {
    run(
        size_t{2},
        [&](size_t i) {
          if (i == 0) {
            std::unique_lock lock(mutex);
            const bool seen = changed.wait_for(lock, limit, [&] {
              return std::find(race.taken.begin(), race.taken.end(), size_t{1}) != race.taken.end();
            });
            race.gave_up = !seen;
          }
          return static_cast<int>(i);
        },
        [&](size_t i, int value) {
          EXPECT_EQ(value, static_cast<int>(i));
          std::lock_guard lock(mutex);
          race.taken.push_back(i);
          changed.notify_all();
          return true;
        });
  });
  return race;
}

TEST(AsDonePool, ALaterItemIsTakenWhileAnEarlierOneStillWorks) {
  if (tbb::this_task_arena::max_concurrency() < 2) GTEST_SKIP() << "one thread cannot work on two items at once";
  const Race race = slow_first_item(
      [](size_t count, auto work, auto take) { return run_on_pool_as_done<int>(count, work, take); },
      std::chrono::seconds(60));
  EXPECT_FALSE(race.gave_up) << "item 1 was held back behind item 0";
  EXPECT_EQ(race.taken, (std::vector<size_t>{1, 0}));
}

// The same race in index order gives item 0 first, after it gave up: what
// the as-done run is there to avoid.
TEST(AsDonePool, InIndexOrderTheSameLaterItemWaitsForTheEarlierOne) {
  if (tbb::this_task_arena::max_concurrency() < 2) GTEST_SKIP() << "one thread cannot work on two items at once";
  const Race race = slow_first_item(
      [](size_t count, auto work, auto take) { return run_in_order_on_pool<int>(count, work, take); },
      std::chrono::seconds(1));
  EXPECT_TRUE(race.gave_up);
  EXPECT_EQ(race.taken, (std::vector<size_t>{0, 1}));
}

TEST(AsDonePool, EveryResultIsTakenOnceAndTakesNeverOverlap) {
  constexpr size_t count = 200;
  std::vector<int> times_taken(count, 0);
  std::atomic<int> taking{0};
  bool overlapped = false;
  const bool all = run_on_pool_as_done<size_t>(
      count, [](size_t i) { return i * 3; },
      [&](size_t i, size_t value) {
        if (taking.fetch_add(1) != 0) overlapped = true;
        EXPECT_EQ(value, i * 3);
        ++times_taken[i];
        taking.fetch_sub(1);
        return true;
      });
  EXPECT_TRUE(all);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(std::count(times_taken.begin(), times_taken.end(), 1), static_cast<long>(count));
}

TEST(AsDonePool, ARefusedResultStopsTheRunAndSaysSo) {
  constexpr size_t count = 1000;
  std::atomic<size_t> worked{0};
  size_t takes = 0;
  const bool all = run_on_pool_as_done<size_t>(
      count,
      [&](size_t i) {
        worked.fetch_add(1);
        return i;
      },
      [&](size_t, size_t) { return ++takes < 3; });
  EXPECT_FALSE(all);
  EXPECT_EQ(takes, 3u) << "nothing is taken after the refusal";
  // What was in hand finishes; no more than that begins.
  EXPECT_LE(worked.load(), 3u + static_cast<size_t>(tbb::this_task_arena::max_concurrency()));
}

}  // namespace
}  // namespace ostrel
