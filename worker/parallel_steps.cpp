/*
 * Runs indexed steps through oneTBB's parallel_for, which returns once every started step is done.
 * Steps that can fail share a stop flag and one error slot behind a mutex.
 */
#include "worker/parallel_steps.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace ostrel::worker {

Result<void> parallel_steps(size_t count, const std::function<Result<void>(size_t)>& body) {
  if (count == 1) return body(0);
  std::mutex slot_mutex;
  std::optional<Error> first_error;
  std::atomic<bool> stop{false};
  tbb::parallel_for(size_t{0}, count, [&](size_t i) {
    // Steps already running still finish, so several may fail. The flag only saves work, hence the
    // relaxed order; the mutex is what guards the error.
    if (stop.load(std::memory_order_relaxed)) return;
    Result<void> r = body(i);
    if (r.ok()) return;
    stop.store(true, std::memory_order_relaxed);
    const std::lock_guard lock(slot_mutex);
    if (!first_error) first_error = std::move(r).error();
  });
  if (first_error) return fail(std::move(*first_error));
  return {};
}

void parallel_each(size_t count, const std::function<void(size_t)>& body) {
  if (count == 1) {
    body(0);
    return;
  }
  tbb::parallel_for(size_t{0}, count, [&](size_t i) { body(i); });
}

size_t pool_threads() { return static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency())); }

}  // namespace ostrel::worker
