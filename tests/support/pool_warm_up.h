// Brings up the process's oneTBB worker threads from the calling thread.
// New threads take their creator's name (and nice value), so a pool first
// used from a named thread would carry that thread's name for the rest of
// the process; tests that count threads by name start the pool on the main
// thread first, as the program should.
#pragma once

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ostrel::testing {

inline void warm_shared_pool_on_this_thread() {
  const int threads = tbb::this_task_arena::max_concurrency();
  std::atomic<int> arrived{0};
  // Each task waits for the others, so every worker has to join in; the
  // wait has a generous bound so that a starved machine only slows it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  tbb::parallel_for(
      0, threads,
      [&](int) {
        arrived.fetch_add(1);
        while (arrived.load() < threads && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
      },
      tbb::static_partitioner());
}

}  // namespace ostrel::testing
