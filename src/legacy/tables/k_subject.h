// The subject constants: the numbers of the Legacy engine's subject
// weighting. `map_size` is also the side of the square skin map.
#pragma once

#include "legacy/tables/record_types.h"

namespace ostrel::legacy {

// Whole-number and floating fields are mixed on purpose of type: I64 fields divide as integers and
// F64 fields do not, so changing a field's type can change results.
struct KSubject {
  I64 origin_offset = 0;
  I64 thumb_max = 0;
  I64s<3> norm{};
  I64 norm_max = 0;
  // The built-in 64 makes a map of 64 * 64 = 4096 cells.
  I64 map_size = 0;
  I64 map_div = 0;
  I64s<2> map_origin{};
  I64 map_min = 0;
  I64 cand_pct = 0;
  I64 mean_div = 0;
  // The built-in three sum to zero (60 - 28 - 32), so a sum of three equal values weighted by them
  // is zero.
  I64s<3> hue_coef{};
  I64 hue_div = 0;
  I64 hist_bin = 0;
  I64 hist_pad = 0;
  I64 hist_origin = 0;
  // The built-in value is negative (-2.0); the sign belongs to the constant.
  F64 hist_sigma = 0;
  I64 peak_pct = 0;
  I64s<3> hue_window{};
  F64 grad_zero = 0;
  // The built-in 0.001 is the inverse of the built-in grad_sigma, 1000. The two are stored
  // separately, so a change to one does not carry over to the other.
  F64 grad_scale = 0;
  F64 grad_unit = 0;
  F64 grad_sigma = 0;
  I64 grad_min = 0;
  I64 piece_min = 0;
  I64 labels_max = 0;
  I64 records_cap = 0;
  // Nothing derives this from labels_max: the built-in 127 is 128 - 1 written out, so a change to
  // one has to be carried to the other by hand.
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
  // A separate number from records_cap: the built-in values are 100 here and 128 there.
  I64 records_max = 0;
  I64 score_default = 0;
  friend bool operator==(const KSubject&, const KSubject&) = default;
};

// Chosen by the type of the tag, whose value is not used.
inline const auto& describe(records::RecordTag<KSubject>) {
  using K = KSubject;
  // Each string is the field's name in the bundle, so renaming one makes bundles written with the
  // old name fail on a missing field.
  static const auto desc = records::record<K>(
      "KSubject",
      records::required("origin_offset", &K::origin_offset),
      records::required("thumb_max", &K::thumb_max),
      records::required("norm", &K::norm),
      records::required("norm_max", &K::norm_max),
      records::required("map_size", &K::map_size),
      records::required("map_div", &K::map_div),
      records::required("map_origin", &K::map_origin),
      records::required("map_min", &K::map_min),
      records::required("cand_pct", &K::cand_pct),
      records::required("mean_div", &K::mean_div),
      records::required("hue_coef", &K::hue_coef),
      records::required("hue_div", &K::hue_div),
      records::required("hist_bin", &K::hist_bin),
      records::required("hist_pad", &K::hist_pad),
      records::required("hist_origin", &K::hist_origin),
      records::required("hist_sigma", &K::hist_sigma),
      records::required("peak_pct", &K::peak_pct),
      records::required("hue_window", &K::hue_window),
      records::required("grad_zero", &K::grad_zero),
      records::required("grad_scale", &K::grad_scale),
      records::required("grad_unit", &K::grad_unit),
      records::required("grad_sigma", &K::grad_sigma),
      records::required("grad_min", &K::grad_min),
      records::required("piece_min", &K::piece_min),
      records::required("labels_max", &K::labels_max),
      records::required("records_cap", &K::records_cap),
      records::required("rects_max", &K::rects_max),
      records::required("crop_pad", &K::crop_pad),
      records::required("solid_max", &K::solid_max),
      records::required("hole_elong", &K::hole_elong),
      records::required("erode_step", &K::erode_step),
      records::required("erode_area", &K::erode_area),
      records::required("rect_square", &K::rect_square),
      records::required("passes", &K::passes),
      records::required("cover_min", &K::cover_min),
      records::required("cover_pct", &K::cover_pct),
      records::required("bay_limit", &K::bay_limit),
      records::required("records_max", &K::records_max),
      records::required("score_default", &K::score_default));
  return desc;
}

// The values the built-in tables give.
KSubject builtin_k_subject();

}  // namespace ostrel::legacy
