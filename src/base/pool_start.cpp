#include "base/pool_start.h"

#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <thread>

namespace ostrel {

int start_pool_workers(std::chrono::milliseconds patience) {
  const int threads = tbb::this_task_arena::max_concurrency();
  std::atomic<int> arrived{0};
  const auto give_up = std::chrono::steady_clock::now() + patience;
  // One task per thread, each waiting for the others: no thread can take a
  // second task while its first waits, so every worker has to be made.
  tbb::parallel_for(
      0, threads,
      [&](int) {
        arrived.fetch_add(1);
        while (arrived.load() < threads && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
      },
      tbb::static_partitioner());
  return arrived.load();
}

}  // namespace ostrel
