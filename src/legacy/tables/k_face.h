// The face constants: `KFaces` (the face stage's scores, distances, limits,
// ramps, levels and sizes; `reduced` gives the sides of the face templates)
// and `KFace` (score bounds and the weighting of a face). The constants'
// "faces" is not the bundle's top-level "faces", which holds the templates.
#pragma once

#include "legacy/tables/record_types.h"

namespace ostrel::legacy {

// Fields in the byte order of their keys.
struct KFaces {
  // Blur window sizes; each must be 1 or more.
  I64s<2> blur{};
  F64 box_round = 0;
  I64 dist_full = 0;
  // The built-in value is the 32-bit maximum although the field is 64 bits wide, so no distance
  // that fits a signed 32-bit integer can exceed it.
  I64 dist_init = 0;
  I64 dist_max = 0;
  I64 dist_mid = 0;
  F64 inset = 0;
  I64 norm_floor = 0;
  F64s<2> norm_floor_pct{};
  I64s<3> norm_levels{};
  // A divisor, so it must not be 0.
  I64 norm_tail_div = 0;
  I64 passes = 0;
  I64 peak_max = 0;
  I64 peak_min = 0;
  F64 pow = 0;
  F64s<2> ramp1{};
  F64s<2> ramp2{};
  F64 ramp2_floor = 0;
  // Both sides divide the box and the distances in matching, so each must be at least 1. The
  // position ties a side to its template set: the built-in {20, 10} would no longer fit the
  // templates if swapped.
  I64s<2> reduced{};  // side of "templates_20", then of "templates_10"
  // The built-in scores rise from flat 1 through busy 4 and initial 10 to the minimum 20 and full
  // 100, so the first three all lie below score_min.
  I64 score_busy = 0;
  I64 score_flat = 0;
  I64 score_full = 0;
  I64 score_initial = 0;
  I64 score_min = 0;
  F64 small_scale = 0;
  I64 small_size = 0;
  // 0 is accepted here, unlike for the blur sizes; a negative value is refused.
  I64 smooth_half = 0;
  I64 spread_min_init = 0;
  // The built-in value is 1/700 as a double, so 350 times it gives about 0.5.
  F64 spread_scale = 0;
  I64 texture_max = 0;
  I64 texture_min = 0;
  F64 tolerance_scale = 0;
  friend bool operator==(const KFaces&, const KFaces&) = default;
};

// A new member of KFaces must be added to this list by hand. The defaulted comparison picks it up
// by itself, so forgetting it here gives no compile error.
inline const auto& describe(records::RecordTag<KFaces>) {
  using K = KFaces;
  // The descriptor holds pointers to members, not values, so one constant object serves every
  // KFaces instance.
  static const auto desc = records::record<K>(
      "KFaces",
      records::required("blur", &K::blur),
      records::required("box_round", &K::box_round),
      records::required("dist_full", &K::dist_full),
      records::required("dist_init", &K::dist_init),
      records::required("dist_max", &K::dist_max),
      records::required("dist_mid", &K::dist_mid),
      records::required("inset", &K::inset),
      records::required("norm_floor", &K::norm_floor),
      records::required("norm_floor_pct", &K::norm_floor_pct),
      records::required("norm_levels", &K::norm_levels),
      records::required("norm_tail_div", &K::norm_tail_div),
      records::required("passes", &K::passes),
      records::required("peak_max", &K::peak_max),
      records::required("peak_min", &K::peak_min),
      records::required("pow", &K::pow),
      records::required("ramp1", &K::ramp1),
      records::required("ramp2", &K::ramp2),
      records::required("ramp2_floor", &K::ramp2_floor),
      records::required("reduced", &K::reduced),
      records::required("score_busy", &K::score_busy),
      records::required("score_flat", &K::score_flat),
      records::required("score_full", &K::score_full),
      records::required("score_initial", &K::score_initial),
      records::required("score_min", &K::score_min),
      records::required("small_scale", &K::small_scale),
      records::required("small_size", &K::small_size),
      records::required("smooth_half", &K::smooth_half),
      records::required("spread_min_init", &K::spread_min_init),
      records::required("spread_scale", &K::spread_scale),
      records::required("texture_max", &K::texture_max),
      records::required("texture_min", &K::texture_min),
      records::required("tolerance_scale", &K::tolerance_scale));
  return desc;
}

// Unlike KFaces, these fields are not in the byte order of their keys. The order still matters,
// since builtin_k_face() must name them in the same sequence.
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

// Describes the record that Constants keeps under "face"; KFaces goes under "faces", one letter
// apart, and the two share no fields beyond the name score_min.
inline const auto& describe(records::RecordTag<KFace>) {
  using K = KFace;
  static const auto desc = records::record<K>(
      "KFace",
      records::required("score_min", &K::score_min),
      records::required("score_max", &K::score_max),
      records::required("weight", &K::weight),
      records::required("kept_pct", &K::kept_pct),
      records::required("scale_floor", &K::scale_floor),
      records::required("weight_max", &K::weight_max),
      records::required("frac_scale", &K::frac_scale));
  return desc;
}

// The values the built-in tables give.
KFaces builtin_k_faces();
KFace builtin_k_face();

}  // namespace ostrel::legacy
