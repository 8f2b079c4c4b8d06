// In-test back ends for the forward pass and the stream: each copies one
// channel of its patches (as the tiny models do), and records its calls.
#pragma once

#include "worker/lint_backend.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace ostrel::worker::testing {

class ChannelBackend final : public LintBackend {
 public:
  explicit ChannelBackend(size_t channel) : channel_(channel) {}

  // The call (counted from 1) that fails, and the patches whose row is left
  // as it is (counted over all calls).
  std::optional<size_t> fail_on_call;
  std::vector<size_t> rows_left_alone;
  std::vector<size_t> call_sizes;
  std::vector<const float*> call_rows;  // where each call's first output row was

  Result<void> infer_batch(std::span<const PatchView> patches, const OutputRows& output) override {
    call_sizes.push_back(patches.size());
    call_rows.push_back(output.row(0));
    if (fail_on_call && *fail_on_call == call_sizes.size())
      return fail_fmt("the back end failed on call {}", call_sizes.size());
    for (size_t i = 0; i < patches.size(); ++i, ++seen_) {
      if (std::find(rows_left_alone.begin(), rows_left_alone.end(), seen_) != rows_left_alone.end()) continue;
      const PatchView& p = patches[i];
      const size_t plane = p.shape[1] * p.shape[2];
      std::memcpy(output.row(i), p.data + channel_ * plane, plane * sizeof(float));
    }
    return {};
  }

 private:
  size_t channel_;
  size_t seen_ = 0;
};

}  // namespace ostrel::worker::testing
