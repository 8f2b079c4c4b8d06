/*
 * Supplies the built-in values of the two face records, in which the blur and reduced entries must
 * stay at 1 or more, smooth_half at 0 or more and norm_tail_div away from 0 to pass
 * check_engine_limits.
 */
#include "legacy/tables/k_face.h"

namespace ostrel::legacy {

KFaces builtin_k_faces() {
  // The distances rise from dist_full 5000 through dist_mid 10000 to dist_max 22000, with
  // dist_init above them all.
  return KFaces{
      .blur = {5, 3},
      .box_round = -0.5,
      .dist_full = 5000,
      .dist_init = 2147483647,  // the largest signed 32-bit value
      .dist_max = 22000,
      .dist_mid = 10000,
      .inset = 0.2,
      .norm_floor = 350,
      .norm_floor_pct = {100.0, 80.0},
      .norm_levels = {356, 650, 779},
      .norm_tail_div = 200,
      .passes = 2,
      .peak_max = 83,
      .peak_min = 9,
      .pow = 2.0,
      .ramp1 = {0.012, 160.0},
      .ramp2 = {-0.00167, -56.7},
      .ramp2_floor = 20.0,
      .reduced = {20, 10},
      .score_busy = 4,
      .score_flat = 1,
      .score_full = 100,
      .score_initial = 10,
      .score_min = 20,
      .small_scale = 1.21,
      .small_size = 20,
      .smooth_half = 2,
      .spread_min_init = 4000,
      .spread_scale = 0.0014285714285714286,  // 1/700
      .texture_max = 55,
      .texture_min = 11,
      .tolerance_scale = 60.0,
  };
}

KFace builtin_k_face() {
  // The bounds 20 and 100 equal score_min and score_full of KFaces but are separate copies, so
  // changing one record leaves the other as it was.
  return KFace{
      .score_min = 20,
      .score_max = 100,
      .weight = {0.5, -0.375, 6.25},
      .kept_pct = 3,
      .scale_floor = 100,
      .weight_max = 100,
      .frac_scale = 1000,
  };
}

}  // namespace ostrel::legacy
