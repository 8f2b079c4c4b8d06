// Constants of the wedge stage: angles and their scales, the band, levels
// and percentages. The angle constants are stored as the tables give them
// (cut or rounded), never recomputed.
#pragma once

#include "records/record.h"

#include <array>
#include <cstdint>

namespace ostrel::legacy {

struct KWedge {
  double angle_scale = 0;
  int64_t band_hi = 0;  // upper bound of the band
  int64_t band_lo = 0;  // lower bound of the band
  double band_width = 0;
  std::array<double, 3> clamp_angles{};  // 89, 90 and 91 degrees in radians
  double conf_scale = 0;
  double half_angle = 0;
  int64_t level_max = 0;
  double pct = 0;
  int64_t pct_max = 0;
  double pi = 0;
  double r7_scale = 0;
  double rad_to_deg = 0;
  int64_t right_angle = 0;  // pi/2 in units of 1/angle_scale
  double s_scale = 0;
  int64_t std_max = 0;
  double tan_scale = 0;
  double two_pi = 0;
  bool operator==(const KWedge&) const = default;
};

inline const auto& describe(records::RecordTag<KWedge>) {
  using namespace records;
  static const auto desc = record<KWedge>("KWedge",
                                          required("angle_scale", &KWedge::angle_scale),
                                          required("band_hi", &KWedge::band_hi),
                                          required("band_lo", &KWedge::band_lo),
                                          required("band_width", &KWedge::band_width),
                                          required("clamp_angles", &KWedge::clamp_angles),
                                          required("conf_scale", &KWedge::conf_scale),
                                          required("half_angle", &KWedge::half_angle),
                                          required("level_max", &KWedge::level_max),
                                          required("pct", &KWedge::pct),
                                          required("pct_max", &KWedge::pct_max),
                                          required("pi", &KWedge::pi),
                                          required("r7_scale", &KWedge::r7_scale),
                                          required("rad_to_deg", &KWedge::rad_to_deg),
                                          required("right_angle", &KWedge::right_angle),
                                          required("s_scale", &KWedge::s_scale),
                                          required("std_max", &KWedge::std_max),
                                          required("tan_scale", &KWedge::tan_scale),
                                          required("two_pi", &KWedge::two_pi));
  return desc;
}

// The values the built-in tables give.
KWedge builtin_k_wedge();

}  // namespace ostrel::legacy
