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
      records::required("bin_scale", &P::bin_scale),
      records::required("pct_lo", &P::pct_lo),
      records::required("pct_lo3", &P::pct_lo3),
      records::required("pct_hi", &P::pct_hi),
      records::required("pct_hi3", &P::pct_hi3),
      records::required("tone_cap", &P::tone_cap),
      records::required("del_cap", &P::del_cap),
      records::required("del_chroma_bright", &P::del_chroma_bright),
      records::required("del_chroma_dark", &P::del_chroma_dark),
      records::required("grow_bright", &P::grow_bright),
      records::required("grow_dark", &P::grow_dark),
      records::required("del_level_bright", &P::del_level_bright),
      records::required("del_level_dark", &P::del_level_dark),
      records::required("trust_offset", &P::trust_offset),
      records::required("slope_max", &P::slope_max),
      records::required("slope_min", &P::slope_min),
      records::required("aim", &P::aim),
      records::required("aim_sub", &P::aim_sub),
      records::required("one_d", &P::one_d),
      records::required("hd_offset", &P::hd_offset),
      records::required("margin_x", &P::margin_x),
      records::required("margin_y", &P::margin_y),
      records::required("kind_gains", &P::kind_gains),
      records::required("default_base", &P::default_base),
      records::required("frame_count_factor", &P::frame_count_factor),
      records::required("hd_curve", &P::hd_curve),
      records::required("contrast_ct", &P::contrast_ct),
      records::required("occ2", &P::occ2),
      records::required("pair_weight", &P::pair_weight),
      records::required("trust", &P::trust),
      records::required("chroma_t2", &P::chroma_t2),
      records::required("grow_t3", &P::grow_t3),
      records::required("occ", &P::occ),
      records::required("pos", &P::pos),
      records::required("base_chroma", &P::base_chroma),
      records::required("hue", &P::hue),
      records::required("chroma_w", &P::chroma_w),
      records::required("conf_a", &P::conf_a),
      records::required("conf_b", &P::conf_b),
      records::required("conf_c", &P::conf_c),
      records::required("level_lv", &P::level_lv),
      records::required("thin_q", &P::thin_q),
      records::required("spread_cw", &P::spread_cw),
      records::required("cluster_r7", &P::cluster_r7),
      records::required("similar_t", &P::similar_t),
      records::required("rp_matrices", &P::rp_matrices),
      records::required("skin_map", &P::skin_map));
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
