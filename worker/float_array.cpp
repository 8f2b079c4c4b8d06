/*
 * Allocates arrays from their shape and clears float ranges in chunks on the pool; zeros is an
 * uninitialised array followed by fill_zeros.
 */
#include "worker/float_array.h"

#include "worker/parallel_steps.h"

#include <algorithm>
#include <functional>
#include <numeric>

namespace ostrel::worker {
namespace {

// Floats one task of a fill writes: 1 MiB.
constexpr size_t fill_chunk = size_t{1} << 18;

}  // namespace

FloatArray FloatArray::uninitialised(std::vector<size_t> shape) {
  FloatArray a;
  // The product starts at 1, so an empty shape gives one element, while any axis of 0 gives none.
  a.data.resize(std::accumulate(shape.begin(), shape.end(), size_t{1}, std::multiplies<>()));
  a.shape = std::move(shape);
  return a;
}

FloatArray FloatArray::zeros(std::vector<size_t> shape) {
  FloatArray a = uninitialised(std::move(shape));
  fill_zeros(a.data.data(), a.data.size());
  return a;
}

void fill_zeros(float* first, size_t count) {
  // Rounds up so a partial last chunk gets its own task; a count of 0 starts none.
  parallel_each((count + fill_chunk - 1) / fill_chunk, [&](size_t i) {
    const size_t begin = i * fill_chunk;
    std::fill(first + begin, first + std::min(count, begin + fill_chunk), 0.0f);
  });
}

}  // namespace ostrel::worker
