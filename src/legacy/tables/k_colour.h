// The colour constants: nine small records of the colour stages. `KGrad`
// (presets, step, pivots) and `KOut::std_clamp` build the gradation curve
// sets of the loaded tables. Every record's fields are in the byte order of
// their keys.
#pragma once

#include "legacy/tables/record_types.h"

namespace ostrel::legacy {

struct KColourAdj {
  F64 deg = 0;  // degrees per radian, sign reversed, exactly as stored
  I64 hue_centre = 0;
  // Last index into the hue curve, so it must be 0 or more and the curve must have at least
  // hue_max + 1 entries.
  I64 hue_max = 0;
  F64 rev_scale = 0;
  // Compares member by member with no tolerance added here, so a `deg` written with fewer digits
  // can make two records differ.
  friend bool operator==(const KColourAdj&, const KColourAdj&) = default;
};

// The return type is deduced, as it depends on the listed members. Callers therefore need to see
// the body, which is why it sits in the header.
inline const auto& describe(records::RecordTag<KColourAdj>) {
  using K = KColourAdj;
  // The function is inline, so all translation units share this one object, and the returned
  // reference stays valid until static objects are destroyed.
  static const auto desc = records::record<K>(
      "KColourAdj",
      records::required("deg", &K::deg),
      records::required("hue_centre", &K::hue_centre),
      records::required("hue_max", &K::hue_max),
      records::required("rev_scale", &K::rev_scale));
  return desc;
}

struct KBaseColour {
  I64 mean_max = 0;
  I64 offset = 0;
  friend bool operator==(const KBaseColour&, const KBaseColour&) = default;
};

inline const auto& describe(records::RecordTag<KBaseColour>) {
  using K = KBaseColour;
  static const auto desc = records::record<K>(
      "KBaseColour",
      records::required("mean_max", &K::mean_max),
      records::required("offset", &K::offset));
  return desc;
}

// Partly in fixed point: the _q10 fields are in units of 1/1024.
struct KHue {
  I64 chroma_max = 0;
  // The built-in 887 stands for 887 / 1024 = 0.8662, against 0.8660 for the exact cosine; a change
  // of 1 moves the value by about 0.001.
  I64 cos30_q10 = 0;
  I64 half_q10 = 0;
  F64 round = 0;
  F64 scale = 0;
  I64 tan30_q10 = 0;
  friend bool operator==(const KHue&, const KHue&) = default;
};

// The _q10 keys carry the scaled integers themselves: half_q10 is 512 in the built-in record, not
// 0.5.
inline const auto& describe(records::RecordTag<KHue>) {
  using K = KHue;
  static const auto desc = records::record<K>(
      "KHue",
      records::required("chroma_max", &K::chroma_max),
      records::required("cos30_q10", &K::cos30_q10),
      records::required("half_q10", &K::half_q10),
      records::required("round", &K::round),
      records::required("scale", &K::scale),
      records::required("tan30_q10", &K::tan30_q10));
  return desc;
}

struct KOut {
  I64 lut3d_shift = 0;
  I64 lut5_max = 0;
  // The order is checked only when a gradation preset is not 0; equal bounds pass the check.
  I64s<2> std_clamp{};  // lower bound, then upper bound
  friend bool operator==(const KOut&, const KOut&) = default;
};

inline const auto& describe(records::RecordTag<KOut>) {
  using K = KOut;
  static const auto desc = records::record<K>(
      "KOut",
      records::required("lut3d_shift", &K::lut3d_shift),
      records::required("lut5_max", &K::lut5_max),
      records::required("std_clamp", &K::std_clamp));
  return desc;
}

struct KFinalLut {
  // In the built-in values this equals pct * unit, 100 * 1024 = 102400. Nothing in the record
  // enforces that, so look at all three when changing one.
  I64 base = 0;
  // Last index into the frame_count_factor curve: it must be 0 or more, and raising it calls for a
  // longer curve.
  I64 max_frames = 0;
  // The built-in offsets of the two modes differ in the first entry only, 135 here against 203 for
  // mode3_offsets.
  I64s<3> mode2_offsets{};
  I64s<3> mode3_offsets{};
  // A divisor, so check_engine_limits refuses 0.
  I64 pct = 0;
  I64 pedestal = 0;
  I64 unit = 0;
  friend bool operator==(const KFinalLut&, const KFinalLut&) = default;
};

inline const auto& describe(records::RecordTag<KFinalLut>) {
  using K = KFinalLut;
  static const auto desc = records::record<K>(
      "KFinalLut",
      records::required("base", &K::base),
      records::required("max_frames", &K::max_frames),
      records::required("mode2_offsets", &K::mode2_offsets),
      records::required("mode3_offsets", &K::mode3_offsets),
      records::required("pct", &K::pct),
      records::required("pedestal", &K::pedestal),
      records::required("unit", &K::unit));
  return desc;
}

struct KMatrix1 {
  I64 int_scale = 0;
  F64 round = 0;
  friend bool operator==(const KMatrix1&, const KMatrix1&) = default;
};

inline const auto& describe(records::RecordTag<KMatrix1>) {
  using K = KMatrix1;
  static const auto desc = records::record<K>(
      "KMatrix1",
      records::required("int_scale", &K::int_scale),
      records::required("round", &K::round));
  return desc;
}

struct KGrad {
  F64 balance_step = 0;
  I64s<3> pivots{};
  // The length is part of the type, so a sixth preset needs a change here as well as in the
  // values. A single preset other than 0 is enough to bring the check on KOut::std_clamp into
  // force.
  I64s<5> presets{};  // one gradation curve set for each, in order
  F64 step = 0;
  friend bool operator==(const KGrad&, const KGrad&) = default;
};

inline const auto& describe(records::RecordTag<KGrad>) {
  using K = KGrad;
  static const auto desc = records::record<K>(
      "KGrad",
      records::required("balance_step", &K::balance_step),
      records::required("pivots", &K::pivots),
      records::required("presets", &K::presets),
      records::required("step", &K::step));
  return desc;
}

// A record of one field still needs its own describe() and comparison, because Constants holds it
// as a member like the larger records.
struct KDensityLut {
  I64 fixed_corr = 0;
  friend bool operator==(const KDensityLut&, const KDensityLut&) = default;
};

inline const auto& describe(records::RecordTag<KDensityLut>) {
  using K = KDensityLut;
  static const auto desc = records::record<K>("KDensityLut", records::required("fixed_corr", &K::fixed_corr));
  return desc;
}

struct KImageStats {
  I64 milli = 0;
  friend bool operator==(const KImageStats&, const KImageStats&) = default;
};

inline const auto& describe(records::RecordTag<KImageStats>) {
  using K = KImageStats;
  static const auto desc = records::record<K>("KImageStats", records::required("milli", &K::milli));
  return desc;
}

// The values the built-in tables give.
KColourAdj builtin_k_colour_adj();
// These builders return by value, so a caller can change its copy without affecting what the next
// call gives.
KBaseColour builtin_k_base_colour();
KHue builtin_k_hue();
KOut builtin_k_out();
KFinalLut builtin_k_final_lut();
KMatrix1 builtin_k_matrix1();
KGrad builtin_k_grad();
KDensityLut builtin_k_density_lut();
KImageStats builtin_k_image_stats();

}  // namespace ostrel::legacy
