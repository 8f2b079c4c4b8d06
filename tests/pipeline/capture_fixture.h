// Captures made up for tests: every plane of the kind's table filled with
// one sample per role, or by a function of the pixel.
#pragma once

#include "scanners/capture.h"

#include <array>
#include <cstdint>
#include <functional>

namespace ostrel::pipeline::testing {

using scanners::CaptureFrame;
using scanners::CaptureKind;
using scanners::PlaneRole;

// sample(role, i) for pixel i of each plane.
inline CaptureFrame make_capture(CaptureKind kind, size_t width, size_t height,
                                 const std::function<uint16_t(PlaneRole, size_t)>& sample) {
  CaptureFrame c;
  c.kind = kind;
  c.width = width;
  c.height = height;
  for (PlaneRole role : scanners::capture_kind_planes(kind)) {
    auto& plane = c.planes.emplace_back(width * height);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = sample(role, i);
  }
  return c;
}

// One value per role: R, R+, G, G+, B, B+, IR.
inline CaptureFrame uniform_capture(CaptureKind kind, size_t width, size_t height,
                                    const std::array<uint16_t, 7>& by_role) {
  return make_capture(kind, width, height, [&](PlaneRole r, size_t) { return by_role[static_cast<size_t>(r)]; });
}

}  // namespace ostrel::pipeline::testing
