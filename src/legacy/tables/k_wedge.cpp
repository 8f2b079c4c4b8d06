/*
 * Gives the built-in wedge constants, with no input and no state.
 */
#include "legacy/tables/k_wedge.h"

namespace ostrel::legacy {

// The rounded figures depend on each other: rad_to_deg is 180 / 3.1415926535, the cut `pi`, and
// right_angle is 1.5707963 * 10000, rounded.
KWedge builtin_k_wedge() {
  return KWedge{
      .angle_scale = 10000.0,
      .band_hi = -60,
      .band_lo = -90,
      .band_width = 0.03333333333333333,
      .clamp_angles = {1.553343, 1.5707963, 1.5882496},
      .conf_scale = 100.0,
      .half_angle = 0.5235987,
      .level_max = 511,
      .pct = -100.0,
      .pct_max = 99,
      .pi = 3.1415926535,
      .r7_scale = -0.01,
      .rad_to_deg = 57.29577951471995,
      .right_angle = 15708,
      .s_scale = 0.0001,
      .std_max = 255,
      .tan_scale = 8192.0,
      .two_pi = 6.283185307,
  };
}

}  // namespace ostrel::legacy
