// The subject constants: the numbers of the Legacy engine's subject
// weighting. `map_size` is also the side of the square skin map.
#pragma once

#include "legacy/tables/record_types.h"

namespace ostrel::legacy {

struct KSubject {
  I64 origin_offset = 0;
  I64 thumb_max = 0;
  I64s<3> norm{};
  I64 norm_max = 0;
  I64 map_size = 0;
  I64 map_div = 0;
  I64s<2> map_origin{};
  I64 map_min = 0;
  I64 cand_pct = 0;
  I64 mean_div = 0;
  I64s<3> hue_coef{};
  I64 hue_div = 0;
  I64 hist_bin = 0;
  I64 hist_pad = 0;
  I64 hist_origin = 0;
  F64 hist_sigma = 0;
  I64 peak_pct = 0;
  I64s<3> hue_window{};
  F64 grad_zero = 0;
  F64 grad_scale = 0;
  F64 grad_unit = 0;
  F64 grad_sigma = 0;
  I64 grad_min = 0;
  I64 piece_min = 0;
  I64 labels_max = 0;
  I64 records_cap = 0;
  I64 rects_max = 0;
  I64 crop_pad = 0;
  I64 solid_max = 0;
  I64 hole_elong = 0;
  I64 erode_step = 0;
  I64 erode_area = 0;
  I64 rect_square = 0;
  I64 passes = 0;
  I64 cover_min = 0;
  I64 cover_pct = 0;
  I64 bay_limit = 0;
  I64 records_max = 0;
  I64 score_default = 0;
  friend bool operator==(const KSubject&, const KSubject&) = default;
};

inline const auto& describe(records::RecordTag<KSubject>) {
  using K = KSubject;
  static const auto desc = records::record<K>(
      "KSubject",
      OSTREL_TABLE_FIELD(K, origin_offset),
      OSTREL_TABLE_FIELD(K, thumb_max),
      OSTREL_TABLE_FIELD(K, norm),
      OSTREL_TABLE_FIELD(K, norm_max),
      OSTREL_TABLE_FIELD(K, map_size),
      OSTREL_TABLE_FIELD(K, map_div),
      OSTREL_TABLE_FIELD(K, map_origin),
      OSTREL_TABLE_FIELD(K, map_min),
      OSTREL_TABLE_FIELD(K, cand_pct),
      OSTREL_TABLE_FIELD(K, mean_div),
      OSTREL_TABLE_FIELD(K, hue_coef),
      OSTREL_TABLE_FIELD(K, hue_div),
      OSTREL_TABLE_FIELD(K, hist_bin),
      OSTREL_TABLE_FIELD(K, hist_pad),
      OSTREL_TABLE_FIELD(K, hist_origin),
      OSTREL_TABLE_FIELD(K, hist_sigma),
      OSTREL_TABLE_FIELD(K, peak_pct),
      OSTREL_TABLE_FIELD(K, hue_window),
      OSTREL_TABLE_FIELD(K, grad_zero),
      OSTREL_TABLE_FIELD(K, grad_scale),
      OSTREL_TABLE_FIELD(K, grad_unit),
      OSTREL_TABLE_FIELD(K, grad_sigma),
      OSTREL_TABLE_FIELD(K, grad_min),
      OSTREL_TABLE_FIELD(K, piece_min),
      OSTREL_TABLE_FIELD(K, labels_max),
      OSTREL_TABLE_FIELD(K, records_cap),
      OSTREL_TABLE_FIELD(K, rects_max),
      OSTREL_TABLE_FIELD(K, crop_pad),
      OSTREL_TABLE_FIELD(K, solid_max),
      OSTREL_TABLE_FIELD(K, hole_elong),
      OSTREL_TABLE_FIELD(K, erode_step),
      OSTREL_TABLE_FIELD(K, erode_area),
      OSTREL_TABLE_FIELD(K, rect_square),
      OSTREL_TABLE_FIELD(K, passes),
      OSTREL_TABLE_FIELD(K, cover_min),
      OSTREL_TABLE_FIELD(K, cover_pct),
      OSTREL_TABLE_FIELD(K, bay_limit),
      OSTREL_TABLE_FIELD(K, records_max),
      OSTREL_TABLE_FIELD(K, score_default));
  return desc;
}

// The values the built-in tables give.
KSubject builtin_k_subject();

}  // namespace ostrel::legacy
