/*
 * Keeps the built-in engine parameters in two halves: a constant table that ties each curve's key
 * and length to its member of Params, and a function that returns the other values. Neither half
 * fills a curve: the table only describes them, and the lists in the returned Params are empty.
 */
#include "legacy/tables/params.h"

#include <array>

namespace ostrel::legacy {
namespace {

// Exactly one of the two member pointers is set in an entry, so a reader tells the curve's value
// type by which one is not null.
constexpr ParamsCurve integer_curve(std::string_view name, std::size_t length, I64List Params::*m) {
  return ParamsCurve{name, length, m, nullptr};
}

constexpr ParamsCurve float_curve(std::string_view name, std::size_t length, F64List Params::*m) {
  return ParamsCurve{name, length, nullptr, m};
}

constexpr std::array curves{
    integer_curve("frame_count_factor", 32, &Params::frame_count_factor),
    integer_curve("hd_curve", 4096, &Params::hd_curve),
    integer_curve("contrast_ct", 256, &Params::contrast_ct),
    integer_curve("occ2", 1024, &Params::occ2),
    integer_curve("pair_weight", 1024, &Params::pair_weight),
    integer_curve("trust", 300, &Params::trust),
    integer_curve("chroma_t2", 300, &Params::chroma_t2),
    integer_curve("grow_t3", 300, &Params::grow_t3),
    integer_curve("occ", 256, &Params::occ),
    integer_curve("pos", 100, &Params::pos),
    integer_curve("base_chroma", 1024, &Params::base_chroma),
    float_curve("hue", 360, &Params::hue),
    integer_curve("chroma_w", 137, &Params::chroma_w),
    float_curve("conf_a", 100, &Params::conf_a),
    float_curve("conf_b", 100, &Params::conf_b),
    float_curve("conf_c", 100, &Params::conf_c),
    integer_curve("level_lv", 512, &Params::level_lv),
    integer_curve("thin_q", 100, &Params::thin_q),
    integer_curve("spread_cw", 256, &Params::spread_cw),
    integer_curve("cluster_r7", 100, &Params::cluster_r7),
    float_curve("similar_t", 128, &Params::similar_t),
};

// A 3 x 3 matrix with one value on the diagonal and another elsewhere.
std::vector<F64List> diagonal_matrix(double diagonal, double elsewhere) {
  // With the pairs used below each row sums to 1, as in 1.1 - 2 x 0.05, so three equal values pass
  // through unchanged apart from rounding.
  return {{diagonal, elsewhere, elsewhere}, {elsewhere, diagonal, elsewhere}, {elsewhere, elsewhere, diagonal}};
}

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run.
std::span<const ParamsCurve> params_curves() { return curves; }

Params builtin_params_without_curves() {
  // Designated initialisers must follow the order of the fields in Params; the curves, not named
  // here, keep their empty defaults.
  return Params{
      .bin_scale = {512, 512},
      .pct_lo = 1,
      .pct_lo3 = 3,
      .pct_hi = 99,
      .pct_hi3 = 97,
      .tone_cap = 80,
      .del_cap = 97,
      .del_chroma_bright = 100,
      .del_chroma_dark = 50,
      .grow_bright = 80,
      .grow_dark = 40,
      .del_level_bright = 200,
      .del_level_dark = 100,
      .trust_offset = {10, 50},
      .slope_max = 1126,
      .slope_min = 922,
      .aim = 450,
      .aim_sub = 512,
      .one_d = 512,
      .hd_offset = 128,
      .margin_x = 5,
      .margin_y = 5,
      .kind_gains = {1181, 1024, 968},
      .default_base = {130, 350, 423},
      .rp_matrices = {diagonal_matrix(1.1, -0.05), diagonal_matrix(1.2, -0.1), diagonal_matrix(1.3, -0.15)},
      .skin_map = {},
  };
}

}  // namespace ostrel::legacy
