// The data-parallel loops of the worker, on oneTBB's shared pool: results
// stay in index order, and a failing step keeps only the first error stored
// while the steps not yet started are skipped.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <functional>

namespace ostrel::worker {

// body(i) for every i in [0, count). One item runs on the calling thread
// (its own inner loops go to the pool); more run on the pool while the
// caller waits. The first error stored is the result.
Result<void> parallel_steps(size_t count, const std::function<Result<void>(size_t)>& body);

// body(i) for every i in [0, count) on the pool, for steps that cannot fail.
void parallel_each(size_t count, const std::function<void(size_t)>& body);

// The threads the pool runs loops started here on.
size_t pool_threads();

}  // namespace ostrel::worker
