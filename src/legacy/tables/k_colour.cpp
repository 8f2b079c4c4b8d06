/*
 * Supplies the built-in values of the nine colour records, each from a function that takes no
 * input and returns a new record of fixed values.
 */
#include "legacy/tables/k_colour.h"

namespace ostrel::legacy {

KColourAdj builtin_k_colour_adj() {
  // A hue_max of 359 makes check_engine_limits ask for at least 360 entries in the hue curve.
  return KColourAdj{
      .deg = -57.29577951471995,  // -180 / 3.1415926535, not -180 / pi
      .hue_centre = 180,
      .hue_max = 359,
      .rev_scale = -0.01,
  };
}

KBaseColour builtin_k_base_colour() { return KBaseColour{.mean_max = 1023, .offset = 10404}; }

KHue builtin_k_hue() {
  // The fixed-point values are the real numbers times 1024: 0.5 * 1024 = 512 exactly, while the
  // other two need rounding.
  return KHue{
      .chroma_max = 137,
      .cos30_q10 = 887,  // 886.81 rounded
      .half_q10 = 512,
      .round = 0.5,
      .scale = 100.0,
      .tan30_q10 = 591,  // 591.21 rounded
  };
}

KOut builtin_k_out() { return KOut{.lut3d_shift = 5, .lut5_max = 991, .std_clamp = {32, 960}}; }

KFinalLut builtin_k_final_lut() {
  // A max_frames of 31 needs a frame_count_factor curve of at least 32 entries, since index 0
  // counts too.
  return KFinalLut{
      .base = 102400,
      .max_frames = 31,
      .mode2_offsets = {135, 0, -80},
      .mode3_offsets = {203, 0, -80},
      .pct = 100,
      .pedestal = 512,
      .unit = 1024,
  };
}

KMatrix1 builtin_k_matrix1() { return KMatrix1{.int_scale = 100000, .round = 0.5}; }

KGrad builtin_k_grad() {
  return KGrad{
      .balance_step = 0.02,
      .pivots = {339, 450, 526},
      .presets = {0, -2, -3, 3, -4},
      .step = 0.05,
  };
}

KDensityLut builtin_k_density_lut() { return KDensityLut{.fixed_corr = 595}; }

KImageStats builtin_k_image_stats() { return KImageStats{.milli = 1000}; }

}  // namespace ostrel::legacy
