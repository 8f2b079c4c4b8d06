// Constants of the similarity of frames (by level and by colour) and of the
// contrast step.
#pragma once

#include "legacy/tables/record_types.h"

namespace ostrel::legacy {

// The order of the fields matters: builtin_k_similar() names them in designated initialisers,
// which C++ accepts only in the order of declaration.
struct KSimilar {
  I64 bin_div = 0;
  I64 bins = 0;
  I64 max = 0;
  I64 norm = 0;
  I64 own_weight = 0;
  I64 span = 0;
  friend bool operator==(const KSimilar&, const KSimilar&) = default;
};

struct KSimilarColour {
  I64 max = 0;
  I64 mean_div = 0;
  friend bool operator==(const KSimilarColour&, const KSimilarColour&) = default;
};

struct KContrast {
  I64 base = 0;
  I64 slope = 0;
  I64 unit = 0;
  friend bool operator==(const KContrast&, const KContrast&) = default;
};

// The struct and this list are separate, so a new field has to be added to both.
inline const auto& describe(records::RecordTag<KSimilar>) {
  using K = KSimilar;
  static const auto desc = records::record<K>(
      "KSimilar",
      records::required("bin_div", &K::bin_div),
      records::required("bins", &K::bins),
      records::required("max", &K::max),
      records::required("norm", &K::norm),
      records::required("own_weight", &K::own_weight),
      records::required("span", &K::span));
  return desc;
}

// KSimilar has a `max` too; the alias K ties the pointers here to this record's own members.
inline const auto& describe(records::RecordTag<KSimilarColour>) {
  using K = KSimilarColour;
  static const auto desc = records::record<K>(
      "KSimilarColour",
      records::required("max", &K::max),
      records::required("mean_div", &K::mean_div));
  return desc;
}

inline const auto& describe(records::RecordTag<KContrast>) {
  using K = KContrast;
  // A function-local static in an inline function is one object for the whole program, however
  // many source files include this header.
  static const auto desc = records::record<K>(
      "KContrast",
      records::required("base", &K::base),
      records::required("slope", &K::slope),
      records::required("unit", &K::unit));
  return desc;
}

// The values the built-in tables give.
KSimilar builtin_k_similar();
// Built anew on each call, so no caller shares its record with another.
KSimilarColour builtin_k_similar_colour();
KContrast builtin_k_contrast();

}  // namespace ostrel::legacy
