// Constants of the wedge stage: angles and their scales, the band, levels
// and percentages. The angle constants are stored as the tables give them
// (cut or rounded), never recomputed.
#pragma once

#include "legacy/tables/record_types.h"

namespace ostrel::legacy {

struct KWedge {
  F64 angle_scale = 0;
  I64 band_hi = 0;  // upper bound of the band
  I64 band_lo = 0;  // lower bound of the band
  F64 band_width = 0;
  F64s<3> clamp_angles{};  // 89, 90 and 91 degrees in radians
  F64 conf_scale = 0;
  F64 half_angle = 0;
  I64 level_max = 0;
  F64 pct = 0;
  I64 pct_max = 0;
  F64 pi = 0;
  F64 r7_scale = 0;
  F64 rad_to_deg = 0;
  I64 right_angle = 0;  // pi/2 in units of 1/angle_scale
  F64 s_scale = 0;
  I64 std_max = 0;
  F64 tan_scale = 0;
  F64 two_pi = 0;
  friend bool operator==(const KWedge&, const KWedge&) = default;
};

inline const auto& describe(records::RecordTag<KWedge>) {
  using K = KWedge;
  static const auto desc = records::record<K>(
      "KWedge",
      records::required("angle_scale", &K::angle_scale),
      records::required("band_hi", &K::band_hi),
      records::required("band_lo", &K::band_lo),
      records::required("band_width", &K::band_width),
      records::required("clamp_angles", &K::clamp_angles),
      records::required("conf_scale", &K::conf_scale),
      records::required("half_angle", &K::half_angle),
      records::required("level_max", &K::level_max),
      records::required("pct", &K::pct),
      records::required("pct_max", &K::pct_max),
      records::required("pi", &K::pi),
      records::required("r7_scale", &K::r7_scale),
      records::required("rad_to_deg", &K::rad_to_deg),
      records::required("right_angle", &K::right_angle),
      records::required("s_scale", &K::s_scale),
      records::required("std_max", &K::std_max),
      records::required("tan_scale", &K::tan_scale),
      records::required("two_pi", &K::two_pi));
  return desc;
}

// The values the built-in tables give.
KWedge builtin_k_wedge();

}  // namespace ostrel::legacy
