/*
 * Gives the built-in tone constants, the four weighting surfaces among them, with no input and no
 * state.
 */
#include "legacy/tables/k_tone.h"

namespace ostrel::legacy {

// In all four surfaces kr is the inverse of r0: 80 * 0.0125 = 1 and 60 * 1/60 = 1. Changing one
// without the other ends that relation.
KTone builtin_k_tone() {
  constexpr double sixtieth = 0.016666666666666666;  // the double nearest 1/60
  // Written to full precision, since a shorter decimal would give a different double.
  constexpr double thirtieth = 0.03333333333333333;  // the double nearest 1/30
  return KTone{
      .blend = {1.0, 2.0},
      .blue_ramp = {5.0, 0.2},
      .c_max = 199,
      .cap = {150.0, 200.0},
      .cos30 = 0.866025404,
      .cos_bins = 200,
      .cos_pct = 3,
      .cos_scale = 100.0,
      .count_ramp = {6.0, 11.0, 0.2},
      .dir_ramp = {6.0, 11.0, 0.1, 10.0},
      .half = 0.5,
      .hl_level = 2159,
      .min_r = 0.0001,
      .r_max = 299,
      .round = -0.5,
      .sig_flat = 200,
      .sig_full = 100,
      .test_level = 1000,
      .w1 = {.r0 = 80, .c0 = 170, .kr = 0.0125, .kc = thirtieth, .half = 0.5},
      .w1_alt = {.r0 = 60, .c0 = 150, .kr = sixtieth, .kc = 0.02, .half = 0.5},
      .w2 = {.r0 = 80, .c0 = 140, .kr = 0.0125, .kc = sixtieth, .half = 0.5},
      .w2_alt = {.r0 = 60, .c0 = 120, .kr = sixtieth, .kc = 0.02, .half = 0.5},
  };
}

}  // namespace ostrel::legacy
