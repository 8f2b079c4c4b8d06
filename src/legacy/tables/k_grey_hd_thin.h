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
  I64 phi_div = 0;
  I64 trust_den = 0;
  I64 trust_full = 0;
  I64 trust_max = 0;
  F64 trust_scale = 0;
  I64 unit_slope = 0;
  friend bool operator==(const KGrey&, const KGrey&) = default;
};

inline const auto& describe(records::RecordTag<KGrey>) {
  using K = KGrey;
  static const auto desc = records::record<K>(
      "KGrey",
      OSTREL_TABLE_FIELD(K, base_mix),
      OSTREL_TABLE_FIELD(K, cyclic_num),
      OSTREL_TABLE_FIELD(K, cyclic_one),
      OSTREL_TABLE_FIELD(K, cyclic_two),
      OSTREL_TABLE_FIELD(K, mean_mix),
      OSTREL_TABLE_FIELD(K, min_weight),
      OSTREL_TABLE_FIELD(K, occ_max),
      OSTREL_TABLE_FIELD(K, occ_overflow),
      OSTREL_TABLE_FIELD(K, occ_scale),
      OSTREL_TABLE_FIELD(K, phi_div),
      OSTREL_TABLE_FIELD(K, trust_den),
      OSTREL_TABLE_FIELD(K, trust_full),
      OSTREL_TABLE_FIELD(K, trust_max),
      OSTREL_TABLE_FIELD(K, trust_scale),
      OSTREL_TABLE_FIELD(K, unit_slope));
  return desc;
}

struct KHd {
  I64 disabled = 0;  // a number, not a flag
  F64s<4> factors{};
  F64 round = 0;
  friend bool operator==(const KHd&, const KHd&) = default;
};

inline const auto& describe(records::RecordTag<KHd>) {
  using K = KHd;
  static const auto desc = records::record<K>(
      "KHd",
      OSTREL_TABLE_FIELD(K, disabled),
      OSTREL_TABLE_FIELD(K, factors),
      OSTREL_TABLE_FIELD(K, round));
  return desc;
}

struct KThin {
  I64s<4> factors{};  // integers, unlike those of KHd
  I64s<3> limits{};
  friend bool operator==(const KThin&, const KThin&) = default;
};

inline const auto& describe(records::RecordTag<KThin>) {
  using K = KThin;
  static const auto desc = records::record<K>(
      "KThin",
      OSTREL_TABLE_FIELD(K, factors),
      OSTREL_TABLE_FIELD(K, limits));
  return desc;
}

// The values the built-in tables give.
KGrey builtin_k_grey();
KHd builtin_k_hd();
KThin builtin_k_thin();

}  // namespace ostrel::legacy
