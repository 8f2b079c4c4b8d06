/*
 * Supplies the built-in brightness record, whose 8 cells a side give a cube of 8 * 8 * 8 = 512
 * cells, inside the side range of 1 to 256 that check_engine_limits accepts.
 */
#include "legacy/tables/k_brightness.h"

namespace ostrel::legacy {

KBright builtin_k_bright() {
  return KBright{
      .area_div = {5, 4},
      .cell_occ_max = 1023,
      .cell_occ_scale = 10000,
      .cell_weight_div = 10,
      .cells = 8,
      .edge_scale = 10,
      .flat_range = {51, 50},
      .fractions = {-0.9, -0.7, -0.3, -0.1},
      .grow_level = {1501, 1499},
      .level_scale = 3000,
      .pair_threshold = 19,
      .pos_max = 99,
      .q_milli = 1000,
      .q_shift = 9,
      .skin = {.rg_lo = 49, .rg_hi = 251, .gb_abs = 101},
  };
}

}  // namespace ostrel::legacy
