// Constants of the brightness decision: cell grid, occupancy and level
// scales, the skin test and the fixed-point shift of the quotient.
#pragma once

#include "records/record.h"

#include <array>
#include <cstdint>

namespace ostrel::legacy {

// The skin test of the brightness decision (red-green window, green-blue limit).
struct KBrightSkin {
  int64_t rg_lo = 0;
  int64_t rg_hi = 0;
  int64_t gb_abs = 0;
  bool operator==(const KBrightSkin&) const = default;
};

struct KBright {
  std::array<int64_t, 2> area_div{};
  int64_t cell_occ_max = 0;
  int64_t cell_occ_scale = 0;
  int64_t cell_weight_div = 0;
  int64_t cells = 0;
  int64_t edge_scale = 0;
  std::array<int64_t, 2> flat_range{};  // the larger bound first
  std::array<double, 4> fractions{};
  std::array<int64_t, 2> grow_level{};
  int64_t level_scale = 0;
  int64_t pair_threshold = 0;
  int64_t pos_max = 0;
  int64_t q_milli = 0;
  int64_t q_shift = 0;  // applied through q_shift_bits()
  KBrightSkin skin;
  bool operator==(const KBright&) const = default;
};

// The shift that q_shift stands for: any stored value is taken modulo 64,
// so a negative or oversized value never makes the shift undefined.
inline unsigned q_shift_bits(const KBright& k) { return static_cast<unsigned>(static_cast<uint64_t>(k.q_shift) & 63u); }

inline const auto& describe(records::RecordTag<KBrightSkin>) {
  using namespace records;
  static const auto desc = record<KBrightSkin>("KBrightSkin",
                                               required("rg_lo", &KBrightSkin::rg_lo),
                                               required("rg_hi", &KBrightSkin::rg_hi),
                                               required("gb_abs", &KBrightSkin::gb_abs));
  return desc;
}

inline const auto& describe(records::RecordTag<KBright>) {
  using namespace records;
  static const auto desc = record<KBright>("KBright",
                                           required("area_div", &KBright::area_div),
                                           required("cell_occ_max", &KBright::cell_occ_max),
                                           required("cell_occ_scale", &KBright::cell_occ_scale),
                                           required("cell_weight_div", &KBright::cell_weight_div),
                                           required("cells", &KBright::cells),
                                           required("edge_scale", &KBright::edge_scale),
                                           required("flat_range", &KBright::flat_range),
                                           required("fractions", &KBright::fractions),
                                           required("grow_level", &KBright::grow_level),
                                           required("level_scale", &KBright::level_scale),
                                           required("pair_threshold", &KBright::pair_threshold),
                                           required("pos_max", &KBright::pos_max),
                                           required("q_milli", &KBright::q_milli),
                                           required("q_shift", &KBright::q_shift),
                                           required("skin", &KBright::skin));
  return desc;
}

// The values the built-in tables give.
KBright builtin_k_bright();

}  // namespace ostrel::legacy
