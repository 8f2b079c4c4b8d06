// The engine parameters: the bundle's "params", 47 numbers and curves of the
// Legacy engine that stand beside the constants.
#pragma once

#include "legacy/tables/record_types.h"

#include <span>
#include <string_view>

namespace ostrel::legacy {

struct Params {
  I64s<2> bin_scale{};
  I64 pct_lo = 0;
  I64 pct_lo3 = 0;
  I64 pct_hi = 0;
  I64 pct_hi3 = 0;
  I64 tone_cap = 0;
  I64 del_cap = 0;
  I64 del_chroma_bright = 0;
  I64 del_chroma_dark = 0;
  I64 grow_bright = 0;
  I64 grow_dark = 0;
  I64 del_level_bright = 0;
  I64 del_level_dark = 0;
  I64s<2> trust_offset{};
  I64 slope_max = 0;
  I64 slope_min = 0;
  I64 aim = 0;
  I64 aim_sub = 0;
  I64 one_d = 0;
  I64 hd_offset = 0;
  I64 margin_x = 0;
  I64 margin_y = 0;
  I64s<3> kind_gains{};
  I64s<3> default_base{};
  I64List frame_count_factor;
  I64List hd_curve;
  I64List contrast_ct;
  I64List occ2;
  I64List pair_weight;
  I64List trust;
  I64List chroma_t2;
  I64List grow_t3;
  I64List occ;
  I64List pos;
  I64List base_chroma;
  F64List hue;
  I64List chroma_w;
  F64List conf_a;
  F64List conf_b;
  F64List conf_c;
  I64List level_lv;
  I64List thin_q;
  I64List spread_cw;
  I64List cluster_r7;
  F64List similar_t;
  std::vector<std::vector<F64List>> rp_matrices;  // 3 x 3 matrices
  std::vector<I64List> skin_map;                  // empty: no subject step
  friend bool operator==(const Params&, const Params&) = default;
};

inline const auto& describe(records::RecordTag<Params>) {
  using P = Params;
  static const auto desc = records::record<P>(
      "Params",
      OSTREL_TABLE_FIELD(P, bin_scale),
      OSTREL_TABLE_FIELD(P, pct_lo),
      OSTREL_TABLE_FIELD(P, pct_lo3),
      OSTREL_TABLE_FIELD(P, pct_hi),
      OSTREL_TABLE_FIELD(P, pct_hi3),
      OSTREL_TABLE_FIELD(P, tone_cap),
      OSTREL_TABLE_FIELD(P, del_cap),
      OSTREL_TABLE_FIELD(P, del_chroma_bright),
      OSTREL_TABLE_FIELD(P, del_chroma_dark),
      OSTREL_TABLE_FIELD(P, grow_bright),
      OSTREL_TABLE_FIELD(P, grow_dark),
      OSTREL_TABLE_FIELD(P, del_level_bright),
      OSTREL_TABLE_FIELD(P, del_level_dark),
      OSTREL_TABLE_FIELD(P, trust_offset),
      OSTREL_TABLE_FIELD(P, slope_max),
      OSTREL_TABLE_FIELD(P, slope_min),
      OSTREL_TABLE_FIELD(P, aim),
      OSTREL_TABLE_FIELD(P, aim_sub),
      OSTREL_TABLE_FIELD(P, one_d),
      OSTREL_TABLE_FIELD(P, hd_offset),
      OSTREL_TABLE_FIELD(P, margin_x),
      OSTREL_TABLE_FIELD(P, margin_y),
      OSTREL_TABLE_FIELD(P, kind_gains),
      OSTREL_TABLE_FIELD(P, default_base),
      OSTREL_TABLE_FIELD(P, frame_count_factor),
      OSTREL_TABLE_FIELD(P, hd_curve),
      OSTREL_TABLE_FIELD(P, contrast_ct),
      OSTREL_TABLE_FIELD(P, occ2),
      OSTREL_TABLE_FIELD(P, pair_weight),
      OSTREL_TABLE_FIELD(P, trust),
      OSTREL_TABLE_FIELD(P, chroma_t2),
      OSTREL_TABLE_FIELD(P, grow_t3),
      OSTREL_TABLE_FIELD(P, occ),
      OSTREL_TABLE_FIELD(P, pos),
      OSTREL_TABLE_FIELD(P, base_chroma),
      OSTREL_TABLE_FIELD(P, hue),
      OSTREL_TABLE_FIELD(P, chroma_w),
      OSTREL_TABLE_FIELD(P, conf_a),
      OSTREL_TABLE_FIELD(P, conf_b),
      OSTREL_TABLE_FIELD(P, conf_c),
      OSTREL_TABLE_FIELD(P, level_lv),
      OSTREL_TABLE_FIELD(P, thin_q),
      OSTREL_TABLE_FIELD(P, spread_cw),
      OSTREL_TABLE_FIELD(P, cluster_r7),
      OSTREL_TABLE_FIELD(P, similar_t),
      OSTREL_TABLE_FIELD(P, rp_matrices),
      OSTREL_TABLE_FIELD(P, skin_map));
  return desc;
}

// One of the 21 curves of Params: its key, the number of values the
// built-in tables give it, and its member (integer or float values).
struct ParamsCurve {
  std::string_view name;
  std::size_t length = 0;
  I64List Params::*integers = nullptr;  // set for an integer curve
  F64List Params::*floats = nullptr;    // set for a float curve
};

// The curves in field order.
std::span<const ParamsCurve> params_curves();

// The built-in scalars, pairs, triples, `rp_matrices` and the empty
// `skin_map`. The curves come from the knot tables of the built-in document
// and are left empty here; params_curves() gives their lengths.
Params builtin_params_without_curves();

}  // namespace ostrel::legacy
