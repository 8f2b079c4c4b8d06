// Work handed to the process's shared pool and waited for, the calling
// thread taking no part in it. A thread that runs at a lowered priority
// (a window job at nice 10) would otherwise take a share of the pool's
// loops itself; on a machine whose cores other programs keep busy that
// share goes at a fraction of the workers' pace, and the whole loop waits
// for it.
//
//   auto codes = on_pool_workers([&] { return make_codes(stream); });
//
// Not for a pool worker itself: it would wait on a place it holds.
#pragma once

#include <tbb/task_arena.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace ostrel {

// Runs `work` (returning a value) in `workers`, an arena of the pool that
// keeps no place for the caller, and gives its result back; an exception
// it throws is thrown again here.
template <class Work>
std::invoke_result_t<Work&> on_workers_of(tbb::task_arena& workers, Work&& work) {
  using Value = std::invoke_result_t<Work&>;
  static_assert(!std::is_void_v<Value>, "the work gives a value back");
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::optional<Value> value;
  std::exception_ptr failure;
  workers.enqueue([&] {
    try {
      value.emplace(work());
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return done; });
  if (failure) std::rethrow_exception(failure);
  return std::move(*value);
}

// The same in an arena of its own, made for this one piece of work.
template <class Work>
std::invoke_result_t<Work&> on_pool_workers(Work&& work) {
  tbb::task_arena workers(tbb::task_arena::automatic, 0);
  return on_workers_of(workers, std::forward<Work>(work));
}

}  // namespace ostrel
