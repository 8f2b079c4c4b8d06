/*
 * Gives the built-in subject constants as one aggregate, with no input and no state.
 */
#include "legacy/tables/k_subject.h"

namespace ostrel::legacy {

// The initialisers must keep the order in which KSubject declares its fields, or the code does not
// compile. A field left out here would compile and silently take its default of zero, so a new
// field needs a line of its own.
KSubject builtin_k_subject() {
  return KSubject{
      .origin_offset = 3,
      .thumb_max = 55,
      .norm = {800, 10, 103},
      .norm_max = 1023,
      .map_size = 64,
      .map_div = 4,
      .map_origin = {25, 31},
      .map_min = 1,
      .cand_pct = 6,
      .mean_div = 3,
      .hue_coef = {60, -28, -32},
      .hue_div = 60,
      .hist_bin = 2,
      .hist_pad = 3,
      .hist_origin = 1,
      .hist_sigma = -2.0,
      .peak_pct = 6,
      .hue_window = {16, 40, 92},
      .grad_zero = 0.0,
      .grad_scale = 0.001,
      .grad_unit = -1.0,
      .grad_sigma = 1000.0,
      .grad_min = 1,
      .piece_min = 3,
      .labels_max = 128,
      .records_cap = 128,
      .rects_max = 127,  // one fewer than labels_max
      .crop_pad = 2,
      .solid_max = 17,
      .hole_elong = 18,
      .erode_step = 2,
      .erode_area = 4,
      .rect_square = 19,
      .passes = 2,
      .cover_min = 20,
      .cover_pct = 44,
      .bay_limit = 18,
      .records_max = 100,
      .score_default = 10,
  };
}

}  // namespace ostrel::legacy
