// The grey, hd and thin constants. The third of `KHd::factors` and
// `KHd::round` build the hd table of the loaded tables.
#pragma once

#include "legacy/tables/record_types.h"

namespace ostrel::legacy {

struct KGrey {
  F64 base_mix = 0;
  F64 cyclic_num = 0;
  F64 cyclic_one = 0;
  F64 cyclic_two = 0;
  F64 mean_mix = 0;
  I64 min_weight = 0;
  I64 occ_max = 0;
  I64 occ_overflow = 0;
  I64 occ_scale = 0;
  // A divisor, as is trust_den, so neither may be 0.
  I64 phi_div = 0;
  I64 trust_den = 0;
  I64 trust_full = 0;
  // Cap of the index into the trust curve, which needs trust_max + 1 entries. A negative cap is
  // accepted but still needs one entry, because the index never goes below 0.
  I64 trust_max = 0;
  F64 trust_scale = 0;
  I64 unit_slope = 0;
  friend bool operator==(const KGrey&, const KGrey&) = default;
};

inline const auto& describe(records::RecordTag<KGrey>) {
  using K = KGrey;
  // Each key is paired with a pointer to its member, so a wrong pairing between two fields of the
  // same type would still compile.
  static const auto desc = records::record<K>(
      "KGrey",
      records::required("base_mix", &K::base_mix),
      records::required("cyclic_num", &K::cyclic_num),
      records::required("cyclic_one", &K::cyclic_one),
      records::required("cyclic_two", &K::cyclic_two),
      records::required("mean_mix", &K::mean_mix),
      records::required("min_weight", &K::min_weight),
      records::required("occ_max", &K::occ_max),
      records::required("occ_overflow", &K::occ_overflow),
      records::required("occ_scale", &K::occ_scale),
      records::required("phi_div", &K::phi_div),
      records::required("trust_den", &K::trust_den),
      records::required("trust_full", &K::trust_full),
      records::required("trust_max", &K::trust_max),
      records::required("trust_scale", &K::trust_scale),
      records::required("unit_slope", &K::unit_slope));
  return desc;
}

struct KHd {
  I64 disabled = 0;  // a number, not a flag
  // Positions matter: index 2 feeds the hd table, so inserting a factor before it would change
  // that table. The built-in value there is 1.0.
  F64s<4> factors{};
  F64 round = 0;
  friend bool operator==(const KHd&, const KHd&) = default;
};

inline const auto& describe(records::RecordTag<KHd>) {
  using K = KHd;
  static const auto desc = records::record<K>(
      "KHd",
      records::required("disabled", &K::disabled),
      records::required("factors", &K::factors),
      records::required("round", &K::round));
  return desc;
}

struct KThin {
  // Each factor must be 1 or more. The check walks them in order and its message gives the index,
  // as in "thin.factors[2] is 0 (below 1)".
  I64s<4> factors{};  // integers, unlike those of KHd
  I64s<3> limits{};
  friend bool operator==(const KThin&, const KThin&) = default;
};

// Each array goes under a single key, and its length is fixed by the member's type: four factors
// and three limits.
inline const auto& describe(records::RecordTag<KThin>) {
  using K = KThin;
  static const auto desc = records::record<K>(
      "KThin",
      records::required("factors", &K::factors),
      records::required("limits", &K::limits));
  return desc;
}

// The values the built-in tables give.
KGrey builtin_k_grey();
KHd builtin_k_hd();
KThin builtin_k_thin();

}  // namespace ostrel::legacy
