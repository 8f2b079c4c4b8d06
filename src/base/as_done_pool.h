// Work on the indices 0 .. count − 1 run on the thread pool, as many at once
// as the pool has threads, each result handed to `take` as soon as its work
// is done, one at a time, whatever its index. Beside run_in_order_on_pool
// (base/in_order_pool.h) for work whose results need no order: there a
// slow item holds back every result after it, and each result waiting for
// its turn keeps one of the places in hand, so no new work begins while
// it waits. Once `take` returns false no more work is begun: what is in
// hand finishes and is dropped.
//
//   bool all = run_on_pool_as_done<Result<Picture>>(frames.size(),
//       [&](size_t i) { return render(frames[i]); },
//       [&](size_t i, Result<Picture> p) { return p.ok() && send(i, *p); });
//
// `work` may run on several threads at once; `take` runs on one at a time.
#pragma once

#include "base/in_order_pool.h"

#include <cstddef>
#include <utility>

namespace ostrel {

// True when every result was taken.
template <class T, class Work, class Take>
bool run_on_pool_as_done(size_t count, Work&& work, Take&& take) {
  return detail::run_on_pool<T>(count, tbb::filter_mode::serial_out_of_order, std::forward<Work>(work),
                                std::forward<Take>(take));
}

}  // namespace ostrel
