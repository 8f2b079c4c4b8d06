// Constants of the tone stage, with its four weighting surfaces.
#pragma once

#include "records/record.h"

#include <array>
#include <cstdint>

namespace ostrel::legacy {

// One weighting surface of the tone stage: its origin (r0, c0), its slopes
// along each axis and the value at the origin.
struct KToneSurface {
  int64_t r0 = 0;
  int64_t c0 = 0;
  double kr = 0;
  double kc = 0;
  double half = 0;
  bool operator==(const KToneSurface&) const = default;
};

struct KTone {
  std::array<double, 2> blend{};
  std::array<double, 2> blue_ramp{};
  int64_t c_max = 0;
  std::array<double, 2> cap{};
  double cos30 = 0;
  int64_t cos_bins = 0;
  int64_t cos_pct = 0;
  double cos_scale = 0;
  std::array<double, 3> count_ramp{};
  std::array<double, 4> dir_ramp{};
  double half = 0;
  int64_t hl_level = 0;
  double min_r = 0;
  int64_t r_max = 0;
  double round = 0;
  int64_t sig_flat = 0;
  int64_t sig_full = 0;
  int64_t test_level = 0;
  KToneSurface w1;
  KToneSurface w1_alt;
  KToneSurface w2;
  KToneSurface w2_alt;
  bool operator==(const KTone&) const = default;
};

inline const auto& describe(records::RecordTag<KToneSurface>) {
  using namespace records;
  static const auto desc = record<KToneSurface>("KToneSurface",
                                                required("r0", &KToneSurface::r0),
                                                required("c0", &KToneSurface::c0),
                                                required("kr", &KToneSurface::kr),
                                                required("kc", &KToneSurface::kc),
                                                required("half", &KToneSurface::half));
  return desc;
}

inline const auto& describe(records::RecordTag<KTone>) {
  using namespace records;
  static const auto desc = record<KTone>("KTone",
                                         required("blend", &KTone::blend),
                                         required("blue_ramp", &KTone::blue_ramp),
                                         required("c_max", &KTone::c_max),
                                         required("cap", &KTone::cap),
                                         required("cos30", &KTone::cos30),
                                         required("cos_bins", &KTone::cos_bins),
                                         required("cos_pct", &KTone::cos_pct),
                                         required("cos_scale", &KTone::cos_scale),
                                         required("count_ramp", &KTone::count_ramp),
                                         required("dir_ramp", &KTone::dir_ramp),
                                         required("half", &KTone::half),
                                         required("hl_level", &KTone::hl_level),
                                         required("min_r", &KTone::min_r),
                                         required("r_max", &KTone::r_max),
                                         required("round", &KTone::round),
                                         required("sig_flat", &KTone::sig_flat),
                                         required("sig_full", &KTone::sig_full),
                                         required("test_level", &KTone::test_level),
                                         required("w1", &KTone::w1),
                                         required("w1_alt", &KTone::w1_alt),
                                         required("w2", &KTone::w2),
                                         required("w2_alt", &KTone::w2_alt));
  return desc;
}

// The values the built-in tables give.
KTone builtin_k_tone();

}  // namespace ostrel::legacy
