// The worker's small n-dimensional array: a shape and one contiguous vector
// of 32-bit floats in C order (the last axis varies fastest). Images are
// (channels, rows, columns), maps (rows, columns). The buffer is not filled
// on one thread when it is made: the threads that fill it touch its pages
// first, in parallel.
#pragma once

#include "base/pixel_buffer_allocator.h"

#include <cstddef>
#include <vector>

namespace ostrel::worker {

struct FloatArray {
  std::vector<size_t> shape;
  std::vector<float, PixelBufferAllocator<float>> data;

  // Every element 0, filled on the pool.
  static FloatArray zeros(std::vector<size_t> shape);
  // Elements left for the caller to write, every one of them.
  static FloatArray uninitialised(std::vector<size_t> shape);

  [[nodiscard]] size_t dim(size_t axis) const { return shape[axis]; }
  [[nodiscard]] size_t size() const { return data.size(); }
};

// Fills `count` floats from `first` with 0 on the pool.
void fill_zeros(float* first, size_t count);

}  // namespace ostrel::worker
