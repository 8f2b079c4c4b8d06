#include "legacy/tables/engine_limits.h"

#include "base/num.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::legacy {
namespace {

// The largest side of the brightness decision's colour cube, whose cells
// number cells^3; far above any useful value, and low enough that the
// cube's size and cell indexes stay small.
constexpr int64_t max_cube_cells = 256;

// Keeps the first broken limit; every check after it does nothing.
class FirstBroken {
 public:
  // A divisor.
  void not_zero(std::string_view name, int64_t v) {
    if (!message_ && v == 0) message_ = fmt::format("{} is 0", name);
  }
  void at_least(std::string_view name, int64_t v, int64_t min) {
    if (!message_ && v < min) message_ = fmt::format("{} is {} (below {})", name, v, min);
  }
  void within(std::string_view name, int64_t v, int64_t lo, int64_t hi) {
    if (!message_ && (v < lo || v > hi)) message_ = fmt::format("{} is {} (outside {} to {})", name, v, lo, hi);
  }
  // A curve that the engine indexes after clamping into its length.
  template <class T>
  void not_empty(std::string_view name, const std::vector<T>& curve) {
    if (!message_ && curve.empty()) message_ = fmt::format("{} has 0 entries (needs at least 1)", name);
  }
  // A curve that the engine indexes at 0..max, max being the constant
  // `limit_name` (checked to be 0 or more first).
  template <class T>
  void covers(std::string_view name, const std::vector<T>& curve, std::string_view limit_name, int64_t max) {
    at_least(limit_name, max, 0);
    if (!message_ && curve.size() <= static_cast<uint64_t>(max))
      message_ = fmt::format("{} has {} entries ({} {} needs {})", name, curve.size(), limit_name, max,
                             static_cast<uint64_t>(max) + 1);
  }
  void broken(std::string message) {
    if (!message_) message_ = std::move(message);
  }
  Result<void> result() && {
    if (message_) return fail(std::move(*message_));
    return {};
  }

 private:
  std::optional<std::string> message_;
};

// Roll analysis: sampling steps and the colour cast of each frame.
void check_roll_analysis(FirstBroken& c, const Params& p, const Constants& k) {
  for (size_t i = 0; i < k.thin.factors.size(); ++i)
    c.at_least(fmt::format("thin.factors[{}]", i), k.thin.factors[i], 1);
  c.not_empty("chroma_t2", p.chroma_t2);
  c.at_least("tone.r_max", k.tone.r_max, 0);
  c.at_least("tone.c_max", k.tone.c_max, 0);
}

// Frame analysis: normalised sums, level bins and sample classification.
void check_frame_analysis(FirstBroken& c, const Params& p, const Constants& k) {
  c.not_zero("one_d", p.one_d);
  c.not_zero("key_level.div", k.key_level.div);
  c.at_least("key_level.max", k.key_level.max, 0);
  c.not_empty("base_chroma", p.base_chroma);
  c.not_empty("grow_t3", p.grow_t3);
}

// Grey balance: exclusion, pair histograms, the fit and its trust.
void check_grey_balance(FirstBroken& c, const Params& p, const Constants& k) {
  c.not_zero("bin_scale[0]", p.bin_scale[0]);
  c.not_zero("bin_scale[1]", p.bin_scale[1]);
  c.not_zero("pool.flat_den", k.pool.flat_den);
  c.not_zero("pool.edge_den", k.pool.edge_den);
  c.not_empty("pair_weight", p.pair_weight);
  c.not_empty("occ", p.occ);
  c.not_zero("grey.phi_div", k.grey.phi_div);
  c.not_zero("grey.trust_den", k.grey.trust_den);
  // The trust index is capped at trust_max and is 0 when below 1, so a
  // negative trust_max still reads entry 0.
  const int64_t trust_index_max = std::max<int64_t>(k.grey.trust_max, 0);
  if (p.trust.size() <= static_cast<uint64_t>(trust_index_max))
    c.broken(fmt::format("trust has {} entries (grey.trust_max {} needs {})", p.trust.size(), k.grey.trust_max,
                         trust_index_max + 1));
}

// Colour cast features and the pooling of similar frames.
void check_cast_features(FirstBroken& c, const Params& p, const Constants& k) {
  c.not_empty("chroma_w", p.chroma_w);
  c.covers("level_lv", p.level_lv, "wedge.level_max", k.wedge.level_max);
  c.covers("conf_a", p.conf_a, "wedge.pct_max", k.wedge.pct_max);
  c.covers("conf_b", p.conf_b, "wedge.pct_max", k.wedge.pct_max);
  c.covers("conf_c", p.conf_c, "wedge.pct_max", k.wedge.pct_max);
  c.covers("thin_q", p.thin_q, "wedge.pct_max", k.wedge.pct_max);
  c.covers("cluster_r7", p.cluster_r7, "wedge.pct_max", k.wedge.pct_max);
  c.covers("spread_cw", p.spread_cw, "wedge.std_max", k.wedge.std_max);
  c.covers("hue", p.hue, "colour_adj.hue_max", k.colour_adj.hue_max);
  c.not_zero("similar_colour.mean_div", k.similar_colour.mean_div);
  c.covers("similar_t", p.similar_t, "similar_colour.max", k.similar_colour.max);
}

// Slope limits by frame count.
void check_tone_limits(FirstBroken& c, const Params& p, const Constants& k) {
  c.covers("frame_count_factor", p.frame_count_factor, "final_lut.max_frames", k.final_lut.max_frames);
  c.not_zero("final_lut.pct", k.final_lut.pct);
}

// Brightness decision, its deletion mask and the roll smoothing.
void check_brightness(FirstBroken& c, const Params& p, const Constants& k) {
  c.within("brightness.cells", k.brightness.cells, 1, max_cube_cells);
  c.not_zero("brightness.area_div[0]", k.brightness.area_div[0]);
  c.not_zero("brightness.cell_weight_div", k.brightness.cell_weight_div);
  c.not_empty("contrast_ct", p.contrast_ct);
  c.not_empty("occ2", p.occ2);
  c.not_empty("pos", p.pos);
  c.at_least("brightness.level_scale", k.brightness.level_scale, 1);
  c.at_least("similar.own_weight", k.similar.own_weight, 1);
  c.not_zero("similar.bin_div", k.similar.bin_div);
  c.at_least("similar.max", k.similar.max, 0);
}

// Subject step: thumbnail, skin candidates and the hue-luma histogram.
void check_subject(FirstBroken& c, const Constants& k) {
  const KSubject& s = k.subject;
  c.at_least("subject.thumb_max", s.thumb_max, 0);  // a negative one never ends the search for a block size
  c.within("subject.norm[1]", s.norm[1], 0, 63);    // a right shift of a 64-bit value
  c.at_least("subject.norm_max", s.norm_max, 0);
  c.not_zero("subject.map_div", s.map_div);
  c.not_zero("subject.mean_div", s.mean_div);
  c.not_zero("subject.hue_div", s.hue_div);
  c.at_least("subject.hist_bin", s.hist_bin, 1);
  // Bins start at hist_origin and the histogram has hist_pad bins to spare.
  c.within("subject.hist_origin", s.hist_origin, 0, sat_sub<int64_t>(s.hist_pad, 1));
  // The square check clips rectangles to crop_pad cells inside the thumbnail.
  c.at_least("subject.crop_pad", s.crop_pad, 0);
}

// Face pass: blur and smoothing windows, the tail size of the grid.
void check_faces(FirstBroken& c, const Constants& k) {
  c.at_least("faces.blur[0]", k.faces.blur[0], 1);
  c.at_least("faces.blur[1]", k.faces.blur[1], 1);
  c.at_least("faces.smooth_half", k.faces.smooth_half, 0);
  c.not_zero("faces.norm_tail_div", k.faces.norm_tail_div);
  // The sides of the matching grids, which divide the box and the distances.
  c.at_least("faces.reduced[0]", k.faces.reduced[0], 1);
  c.at_least("faces.reduced[1]", k.faces.reduced[1], 1);
}

// Renderer: key offsets and the clamp of the gradation curves.
void check_render(FirstBroken& c, const Constants& k) {
  c.not_zero("keys.scale[1]", k.keys.scale[1]);
  const auto& presets = k.grad.presets;
  const bool clamped = std::any_of(presets.begin(), presets.end(), [](int64_t p) { return p != 0; });
  const auto& clamp = k.out.std_clamp;
  if (clamped && clamp[0] > clamp[1])
    c.broken(fmt::format("out.std_clamp is {} .. {} (the lower bound is above the upper)", clamp[0], clamp[1]));
}

}  // namespace

Result<void> check_engine_limits(const Params& params, const Constants& constants) {
  FirstBroken c;
  check_roll_analysis(c, params, constants);
  check_frame_analysis(c, params, constants);
  check_grey_balance(c, params, constants);
  check_cast_features(c, params, constants);
  check_tone_limits(c, params, constants);
  check_brightness(c, params, constants);
  check_subject(c, constants);
  check_faces(c, constants);
  check_render(c, constants);
  return std::move(c).result();
}

}  // namespace ostrel::legacy
