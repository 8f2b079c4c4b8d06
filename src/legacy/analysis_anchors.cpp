#include "legacy/analysis_anchors.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

namespace ostrel::legacy {
namespace {

constexpr double zero_level = 0.9019607843137255;  // 230 / 255

// The double that the float's shortest decimal text names: the value the
// record was written with, not the float's binary expansion.
double widen_exact_decimal(float v) {
  char buf[64];
  const auto written = std::to_chars(buf, buf + sizeof buf, v);
  if (written.ec != std::errc()) return static_cast<double>(v);
  *written.ptr = '\0';
  char* end = nullptr;
  const double d = std::strtod(buf, &end);
  return end == written.ptr ? d : static_cast<double>(v);
}

}  // namespace

double legacy_zero_anchor(float pedestal) {
  return std::clamp((zero_level - static_cast<double>(pedestal)) * 255.0, 2.0, 254.0) * 65535.0 / 255.0;
}

std::array<double, 3> roll_base_to_16bit(float r, float g, float b) {
  std::array<double, 3> out{};
  const float in[3] = {r, g, b};
  for (int i = 0; i < 3; ++i) out[i] = widen_exact_decimal(in[i]) * 65535.0 / 255.0;
  return out;
}

}  // namespace ostrel::legacy
