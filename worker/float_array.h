// The worker's small n-dimensional array: a shape and one contiguous vector
// of 32-bit floats in C order (the last axis varies fastest). Images are
// (channels, rows, columns), maps (rows, columns).
#pragma once

#include <cstddef>
#include <functional>
#include <numeric>
#include <vector>

namespace ostrel::worker {

struct FloatArray {
  std::vector<size_t> shape;
  std::vector<float> data;

  // Zero-filled.
  static FloatArray zeros(std::vector<size_t> shape) {
    FloatArray a;
    a.data.assign(std::accumulate(shape.begin(), shape.end(), size_t{1}, std::multiplies<>()), 0.0f);
    a.shape = std::move(shape);
    return a;
  }
  [[nodiscard]] size_t dim(size_t axis) const { return shape[axis]; }
  [[nodiscard]] size_t size() const { return data.size(); }
};

}  // namespace ostrel::worker
