#include "base/pool_start.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace ostrel {
namespace {

long thread_id() { return syscall(SYS_gettid); }
int nice_of_this_thread() { return getpriority(PRIO_PROCESS, static_cast<id_t>(thread_id())); }

// The program's jobs lower their own threads to nice 10 and then use the
// pool; the workers must still run at the priority of the thread that
// brought the pool up.
TEST(PoolStart, WorkersBroughtUpFirstKeepTheirPriorityWhenALoweredThreadUsesThemFirst) {
  const int threads = tbb::this_task_arena::max_concurrency();
  EXPECT_EQ(start_pool_workers(std::chrono::seconds(30)), threads) << "every worker joined";
  const int own_nice = nice_of_this_thread();
  const int lowered = std::min(own_nice + 10, 19);

  std::map<long, int> nice_by_worker;
  std::thread job([&] {
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id()), lowered), 0);
    const long caller = thread_id();
    std::mutex held;
    // One task per thread, each waiting for the others, so that every
    // worker takes part however fast the caller would be alone.
    std::atomic<int> arrived{0};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    tbb::parallel_for(
        0, threads,
        [&](int) {
          arrived.fetch_add(1);
          while (arrived.load() < threads && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
          if (thread_id() == caller) return;
          const std::lock_guard lock(held);
          nice_by_worker[thread_id()] = nice_of_this_thread();
        },
        tbb::static_partitioner());
  });
  job.join();
  ASSERT_FALSE(nice_by_worker.empty()) << "the loop ran on workers";
  for (const auto& [worker, nice] : nice_by_worker) EXPECT_EQ(nice, own_nice) << "worker " << worker;
}

}  // namespace
}  // namespace ostrel
