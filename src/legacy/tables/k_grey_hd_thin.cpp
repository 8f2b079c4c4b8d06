/*
 * Supplies the built-in grey, hd and thin records, keeping the grey divisors away from 0 and each
 * thin factor at 1 or more as check_engine_limits demands.
 */
#include "legacy/tables/k_grey_hd_thin.h"

namespace ostrel::legacy {

KGrey builtin_k_grey() {
  // A trust_max of 299 needs a trust curve of at least 300 entries.
  return KGrey{
      .base_mix = 0.3,
      .cyclic_num = 3072.0,
      .cyclic_one = 1.0,
      .cyclic_two = -2.0,
      .mean_mix = -0.7,
      .min_weight = 1,
      .occ_max = 255,
      .occ_overflow = 214741,
      .occ_scale = 10000,
      .phi_div = 10,
      .trust_den = 3,
      .trust_full = 100,
      .trust_max = 299,
      .trust_scale = 0.01,
      .unit_slope = 1024,
  };
}

KHd builtin_k_hd() {
  return KHd{
      .disabled = 4095,
      .factors = {0.0, 0.5, 1.0, 2.0},
      .round = -0.5,
  };
}

KThin builtin_k_thin() {
  return KThin{
      .factors = {1, 2, 4, 6},
      .limits = {101, 201, 401},
  };
}

}  // namespace ostrel::legacy
