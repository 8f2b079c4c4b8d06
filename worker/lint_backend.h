// One detection model compiled for one device, and the patches it is fed:
// float arrays seen through their shape and strides (in elements), so that
// a view the caller did not lay out contiguously is refused, not misread.
#pragma once

#include "base/result.h"

#include <array>
#include <cstddef>
#include <span>

namespace ostrel::worker {

// One patch: channels × rows × columns.
struct PatchView {
  const float* data = nullptr;
  std::array<size_t, 3> shape{};
  std::array<ptrdiff_t, 3> strides{};

  [[nodiscard]] size_t size() const { return shape[0] * shape[1] * shape[2]; }
  [[nodiscard]] bool contiguous() const {
    return strides[2] == 1 && strides[1] == static_cast<ptrdiff_t>(shape[2]) &&
           strides[0] == static_cast<ptrdiff_t>(shape[1] * shape[2]);
  }
};

// A contiguous C × P × P array seen as a patch.
inline PatchView contiguous_patch(const float* data, size_t channels, size_t rows, size_t columns) {
  return {
      data, {channels, rows, columns}, {static_cast<ptrdiff_t>(rows * columns), static_cast<ptrdiff_t>(columns), 1}};
}

// The output: one row of `row_length` floats per patch.
struct OutputRows {
  float* data = nullptr;
  size_t rows = 0;
  size_t row_length = 0;
  ptrdiff_t row_stride = 0;
  ptrdiff_t element_stride = 1;

  [[nodiscard]] bool row_contiguous() const { return element_stride == 1; }
  [[nodiscard]] float* row(size_t i) const { return data + static_cast<ptrdiff_t>(i) * row_stride; }
  // Rows [first, first + count).
  [[nodiscard]] OutputRows slice(size_t first, size_t count) const {
    return {row(first), count, row_length, row_stride, element_stride};
  }
};

class LintBackend {
 public:
  virtual ~LintBackend() = default;
  // Fills row i of `output` with the model's map of patch i; on an error the
  // output must be ignored.
  virtual Result<void> infer_batch(std::span<const PatchView> patches, const OutputRows& output) = 0;
};

}  // namespace ostrel::worker
