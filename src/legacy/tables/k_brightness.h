// Constants of the brightness decision: cell grid, occupancy and level
// scales, the skin test and the fixed-point shift of the quotient.
#pragma once

#include "legacy/tables/record_types.h"

#include <cstdint>

namespace ostrel::legacy {

// The skin test of the brightness decision (red-green window, green-blue limit).
struct KBrightSkin {
  I64 rg_lo = 0;
  I64 rg_hi = 0;
  I64 gb_abs = 0;
  friend bool operator==(const KBrightSkin&, const KBrightSkin&) = default;
};

struct KBright {
  I64s<2> area_div{};
  I64 cell_occ_max = 0;
  I64 cell_occ_scale = 0;
  I64 cell_weight_div = 0;
  I64 cells = 0;
  I64 edge_scale = 0;
  I64s<2> flat_range{};  // the larger bound first
  F64s<4> fractions{};
  I64s<2> grow_level{};
  I64 level_scale = 0;
  I64 pair_threshold = 0;
  I64 pos_max = 0;
  I64 q_milli = 0;
  I64 q_shift = 0;  // applied through q_shift_bits()
  KBrightSkin skin;
  friend bool operator==(const KBright&, const KBright&) = default;
};

// The shift that q_shift stands for: any stored value is taken modulo 64,
// so a negative or oversized value never makes the shift undefined.
inline unsigned q_shift_bits(const KBright& k) { return static_cast<unsigned>(static_cast<uint64_t>(k.q_shift) & 63u); }

inline const auto& describe(records::RecordTag<KBrightSkin>) {
  using K = KBrightSkin;
  static const auto desc = records::record<K>(
      "KBrightSkin",
      records::required("rg_lo", &K::rg_lo),
      records::required("rg_hi", &K::rg_hi),
      records::required("gb_abs", &K::gb_abs));
  return desc;
}

inline const auto& describe(records::RecordTag<KBright>) {
  using K = KBright;
  static const auto desc = records::record<K>(
      "KBright",
      records::required("area_div", &K::area_div),
      records::required("cell_occ_max", &K::cell_occ_max),
      records::required("cell_occ_scale", &K::cell_occ_scale),
      records::required("cell_weight_div", &K::cell_weight_div),
      records::required("cells", &K::cells),
      records::required("edge_scale", &K::edge_scale),
      records::required("flat_range", &K::flat_range),
      records::required("fractions", &K::fractions),
      records::required("grow_level", &K::grow_level),
      records::required("level_scale", &K::level_scale),
      records::required("pair_threshold", &K::pair_threshold),
      records::required("pos_max", &K::pos_max),
      records::required("q_milli", &K::q_milli),
      records::required("q_shift", &K::q_shift),
      records::required("skin", &K::skin));
  return desc;
}

// The values the built-in tables give.
KBright builtin_k_bright();

}  // namespace ostrel::legacy
