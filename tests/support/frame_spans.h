// Frame lists for the tests of frame detection and of a replaced frame
// list: a frame by its centre and length, and a list's centres and numbers
// in list order.
#pragma once

#include "pipeline/roll/frame_span.h"

#include <cstdint>
#include <vector>

namespace ostrel::testing {

inline pipeline::FrameSpan span(float centre, float length, uint32_t number = 0, bool fixed = false) {
  const auto start = static_cast<uint32_t>(centre - length / 2);
  return pipeline::FrameSpan{centre, start, start + static_cast<uint32_t>(length), number, fixed};
}

inline std::vector<float> centres(const std::vector<pipeline::FrameSpan>& frames) {
  std::vector<float> out;
  for (const pipeline::FrameSpan& f : frames) out.push_back(f.center_x);
  return out;
}

inline std::vector<uint32_t> numbers(const std::vector<pipeline::FrameSpan>& frames) {
  std::vector<uint32_t> out;
  for (const pipeline::FrameSpan& f : frames) out.push_back(f.number);
  return out;
}

}  // namespace ostrel::testing
