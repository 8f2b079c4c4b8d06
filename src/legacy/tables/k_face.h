// The face constants: `KFaces` (the face stage's scores, distances, limits,
// ramps, levels and sizes; `reduced` gives the sides of the face templates)
// and `KFace` (score bounds and the weighting of a face). The constants'
// "faces" is not the bundle's top-level "faces", which holds the templates.
#pragma once

#include "legacy/tables/record_types.h"

namespace ostrel::legacy {

// Fields in the byte order of their keys.
struct KFaces {
  I64s<2> blur{};
  F64 box_round = 0;
  I64 dist_full = 0;
  I64 dist_init = 0;
  I64 dist_max = 0;
  I64 dist_mid = 0;
  F64 inset = 0;
  I64 norm_floor = 0;
  F64s<2> norm_floor_pct{};
  I64s<3> norm_levels{};
  I64 norm_tail_div = 0;
  I64 passes = 0;
  I64 peak_max = 0;
  I64 peak_min = 0;
  F64 pow = 0;
  F64s<2> ramp1{};
  F64s<2> ramp2{};
  F64 ramp2_floor = 0;
  I64s<2> reduced{};  // side of "templates_20", then of "templates_10"
  I64 score_busy = 0;
  I64 score_flat = 0;
  I64 score_full = 0;
  I64 score_initial = 0;
  I64 score_min = 0;
  F64 small_scale = 0;
  I64 small_size = 0;
  I64 smooth_half = 0;
  I64 spread_min_init = 0;
  F64 spread_scale = 0;
  I64 texture_max = 0;
  I64 texture_min = 0;
  F64 tolerance_scale = 0;
  friend bool operator==(const KFaces&, const KFaces&) = default;
};

inline const auto& describe(records::RecordTag<KFaces>) {
  using K = KFaces;
  static const auto desc = records::record<K>(
      "KFaces",
      OSTREL_TABLE_FIELD(K, blur),
      OSTREL_TABLE_FIELD(K, box_round),
      OSTREL_TABLE_FIELD(K, dist_full),
      OSTREL_TABLE_FIELD(K, dist_init),
      OSTREL_TABLE_FIELD(K, dist_max),
      OSTREL_TABLE_FIELD(K, dist_mid),
      OSTREL_TABLE_FIELD(K, inset),
      OSTREL_TABLE_FIELD(K, norm_floor),
      OSTREL_TABLE_FIELD(K, norm_floor_pct),
      OSTREL_TABLE_FIELD(K, norm_levels),
      OSTREL_TABLE_FIELD(K, norm_tail_div),
      OSTREL_TABLE_FIELD(K, passes),
      OSTREL_TABLE_FIELD(K, peak_max),
      OSTREL_TABLE_FIELD(K, peak_min),
      OSTREL_TABLE_FIELD(K, pow),
      OSTREL_TABLE_FIELD(K, ramp1),
      OSTREL_TABLE_FIELD(K, ramp2),
      OSTREL_TABLE_FIELD(K, ramp2_floor),
      OSTREL_TABLE_FIELD(K, reduced),
      OSTREL_TABLE_FIELD(K, score_busy),
      OSTREL_TABLE_FIELD(K, score_flat),
      OSTREL_TABLE_FIELD(K, score_full),
      OSTREL_TABLE_FIELD(K, score_initial),
      OSTREL_TABLE_FIELD(K, score_min),
      OSTREL_TABLE_FIELD(K, small_scale),
      OSTREL_TABLE_FIELD(K, small_size),
      OSTREL_TABLE_FIELD(K, smooth_half),
      OSTREL_TABLE_FIELD(K, spread_min_init),
      OSTREL_TABLE_FIELD(K, spread_scale),
      OSTREL_TABLE_FIELD(K, texture_max),
      OSTREL_TABLE_FIELD(K, texture_min),
      OSTREL_TABLE_FIELD(K, tolerance_scale));
  return desc;
}

struct KFace {
  I64 score_min = 0;
  I64 score_max = 0;
  F64s<3> weight{};
  I64 kept_pct = 0;
  I64 scale_floor = 0;
  I64 weight_max = 0;
  I64 frac_scale = 0;
  friend bool operator==(const KFace&, const KFace&) = default;
};

inline const auto& describe(records::RecordTag<KFace>) {
  using K = KFace;
  static const auto desc = records::record<K>(
      "KFace",
      OSTREL_TABLE_FIELD(K, score_min),
      OSTREL_TABLE_FIELD(K, score_max),
      OSTREL_TABLE_FIELD(K, weight),
      OSTREL_TABLE_FIELD(K, kept_pct),
      OSTREL_TABLE_FIELD(K, scale_floor),
      OSTREL_TABLE_FIELD(K, weight_max),
      OSTREL_TABLE_FIELD(K, frac_scale));
  return desc;
}

// The values the built-in tables give.
KFaces builtin_k_faces();
KFace builtin_k_face();

}  // namespace ostrel::legacy
