// Work on the indices 0 .. count − 1 run on the thread pool, as many at once
// as the pool has threads (so what is in hand does not grow with count),
// each result handed to `take` in index order, one at a time. Once `take`
// returns false no more work is begun: what is in hand finishes and is
// dropped.
//
//   bool all = run_in_order_on_pool<Result<Picture>>(frames.size(),
//       [&](size_t i) { return render(frames[i]); },
//       [&](size_t i, Result<Picture> p) { return p.ok() && write(i, *p); });
//
// `work` may run on several threads at once; `take` runs on one at a time.
#pragma once

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>

namespace ostrel {

namespace detail {

// The pool's run of `work` over 0 .. count − 1, each result handed to
// `take` one at a time, in index order or as done, as `take_mode` says.
template <class T, class Work, class Take>
bool run_on_pool(size_t count, tbb::filter_mode take_mode, Work&& work, Take&& take) {
  const auto in_hand = static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  size_t next = 0;
  std::atomic<bool> stopped{false};
  using Done = std::pair<size_t, T>;
  tbb::parallel_pipeline(
      in_hand, tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order, [&](tbb::flow_control& fc) -> size_t {
                 if (next == count || stopped.load()) {
                   fc.stop();
                   return 0;
                 }
                 return next++;
               }) & tbb::make_filter<size_t, Done>(tbb::filter_mode::parallel, [&](size_t i) {
                 return Done(i, work(i));
               }) & tbb::make_filter<Done, void>(take_mode, [&](Done done) {
                 if (stopped.load()) return;
                 if (!take(done.first, std::move(done.second))) stopped = true;
               }));
  return !stopped.load();
}

}  // namespace detail

// True when every result was taken.
template <class T, class Work, class Take>
bool run_in_order_on_pool(size_t count, Work&& work, Take&& take) {
  return detail::run_on_pool<T>(count, tbb::filter_mode::serial_in_order, std::forward<Work>(work),
                                std::forward<Take>(take));
}

}  // namespace ostrel
