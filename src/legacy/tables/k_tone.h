// Constants of the tone stage, with its four weighting surfaces.
#pragma once

#include "legacy/tables/record_types.h"

namespace ostrel::legacy {

// One weighting surface of the tone stage: its origin (r0, c0), its slopes
// along each axis and the value at the origin.
struct KToneSurface {
  I64 r0 = 0;
  I64 c0 = 0;
  F64 kr = 0;
  F64 kc = 0;
  // The value at the origin (r0, c0), 0.5 in all four built-in surfaces.
  F64 half = 0;
  friend bool operator==(const KToneSurface&, const KToneSurface&) = default;
};

// Holds the surfaces by value, so copying or comparing a KTone takes in all four of them.
struct KTone {
  F64s<2> blend{};
  F64s<2> blue_ramp{};
  I64 c_max = 0;
  F64s<2> cap{};
  // The built-in 0.866025404 is rounded to nine places, so it is not the same double as a computed
  // cosine of 30 degrees.
  F64 cos30 = 0;
  I64 cos_bins = 0;
  I64 cos_pct = 0;
  F64 cos_scale = 0;
  F64s<3> count_ramp{};
  F64s<4> dir_ramp{};
  F64 half = 0;
  I64 hl_level = 0;
  F64 min_r = 0;
  I64 r_max = 0;
  // The built-in value is -0.5, the negative of `half`, so the two cannot stand in for each other.
  F64 round = 0;
  I64 sig_flat = 0;
  I64 sig_full = 0;
  I64 test_level = 0;
  KToneSurface w1;
  // In the built-in tables this differs from w1 in its origin and in both slopes, and shares only
  // `half`; w2_alt differs from w2 in the same way.
  KToneSurface w1_alt;
  KToneSurface w2;
  KToneSurface w2_alt;
  friend bool operator==(const KTone&, const KTone&) = default;
};

// Has to be defined before the description of KTone is used, because its return type is deduced
// and KTone nests this record four times.
inline const auto& describe(records::RecordTag<KToneSurface>) {
  using K = KToneSurface;
  static const auto desc = records::record<K>(
      "KToneSurface",
      records::required("r0", &K::r0),
      records::required("c0", &K::c0),
      records::required("kr", &K::kr),
      records::required("kc", &K::kc),
      records::required("half", &K::half));
  return desc;
}

inline const auto& describe(records::RecordTag<KTone>) {
  using K = KTone;
  // Made once, on the first call, and then shared by all callers as a constant.
  static const auto desc = records::record<K>(
      "KTone",
      records::required("blend", &K::blend),
      records::required("blue_ramp", &K::blue_ramp),
      records::required("c_max", &K::c_max),
      records::required("cap", &K::cap),
      records::required("cos30", &K::cos30),
      records::required("cos_bins", &K::cos_bins),
      records::required("cos_pct", &K::cos_pct),
      records::required("cos_scale", &K::cos_scale),
      records::required("count_ramp", &K::count_ramp),
      records::required("dir_ramp", &K::dir_ramp),
      records::required("half", &K::half),
      records::required("hl_level", &K::hl_level),
      records::required("min_r", &K::min_r),
      records::required("r_max", &K::r_max),
      records::required("round", &K::round),
      records::required("sig_flat", &K::sig_flat),
      records::required("sig_full", &K::sig_full),
      records::required("test_level", &K::test_level),
      records::required("w1", &K::w1),
      records::required("w1_alt", &K::w1_alt),
      records::required("w2", &K::w2),
      records::required("w2_alt", &K::w2_alt));
  return desc;
}

// The values the built-in tables give.
KTone builtin_k_tone();

}  // namespace ostrel::legacy
