/*
 * Decides a frame's print level and contrast from its sample grid. decide_frame_brightness packs
 * one frame's data into BrightnessInputs and calls decide_brightness, which converts the codes,
 * measures the luma edges, builds the deletion mask and fills a fixed array of features. A linear
 * model turns the features into a level, thin_negative_adjustment shifts it, and the contrast
 * comes from a table indexed by the luma spread. Samples lie column by column: index i is column i
 * / rows, row i % rows. A failing step ends the decision with its error, except for the edges of
 * the kept samples, which fall back to zero.
 */
#include "legacy/brightness.h"

#include "legacy/fixed_point.h"
#include "legacy/histogram_edges.h"
#include "legacy/tables/validation.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace ostrel::legacy {
namespace {

// Slots of the feature array and, at the same time, indices of the regression coefficients:
// renumbering one would pair a measurement with the wrong coefficient. Each group of tone classes
// takes four slots in the order very bright, bright, dark, very dark, and the explicit values step
// over them.
enum Feature : size_t {
  cube_level,
  mid_offset,
  luma_span,
  top_offset,
  mean_position,
  very_bright_pct,  // 5..8: the four tone classes over all samples
  kept_edge_span = 9,
  kept_edge_offset,
  gradient,
  edge_level,
  centre_classes,         // 13..16
  surround_classes = 17,  // 17..20
  centre_offset = 21,
};

// Keeps the low 16 bits and reads them as signed, so 40000 becomes -25536.
int64_t w16(int64_t x) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(x))); }

// Luma per sample: the mean of the three codes, truncated.
Result<std::vector<int64_t>> luma_of(std::span<const int64_t> rgb, size_t n) {
  std::vector<int64_t> luma(n);
  for (size_t i = 0; i < n; ++i) luma[i] = OSTREL_TRY(cdiv(rgb[i * 3] + rgb[i * 3 + 1] + rgb[i * 3 + 2], 3));
  return luma;
}

// Counts of the very bright, bright, dark and very dark samples.
struct ToneClasses {
  std::array<int64_t, 4> t{};  // thresholds from 90 %, 70 %, 30 % and 10 % of the span (built-in)
  // The classes are nested: a very bright sample also counts as bright, a very dark one also as
  // dark. The outer limits are strict and the inner ones inclusive. With thresholds 90, 70, 30 and
  // 10, a luma of 95 adds to the first two counts, 50 to none, and 10 to dark only.
  void count(int64_t l, std::array<int64_t, 4>& counts) const {
    const bool bright = l >= t[1];
    if (bright) {
      ++counts[1];
      if (l > t[0]) ++counts[0];
    } else if (l <= t[2]) {
      ++counts[2];
      if (l < t[3]) ++counts[3];
    }
  }
};

// Whole per cent of total for each class. Because the classes are nested and middle tones are not
// counted, the four shares need not add up to 100.
Result<void> class_shares(const std::array<int64_t, 4>& counts, int64_t total, std::span<int64_t> out) {
  for (size_t k = 0; k < 4; ++k) out[k] = OSTREL_TRY(cdiv(counts[k] * 100, total));
  return {};
}

// Mean luma of the colour cube's cells, weighed by occupancy, position and
// faces.
Result<int64_t> position_cube_luma(const BrightnessInputs& in, std::span<const int64_t> h,
                                   std::span<const int64_t> luma, const std::vector<HistogramEdges>& eh,
                                   const DeletionMask& deletion, int64_t latd, const LegacyTables& t) {
  const KBright& k = t.constants.brightness;
  const Params& p = t.params;
  const int64_t n = in.rows * in.columns;
  const int64_t m = k.cells;
  const auto pos_last = static_cast<int64_t>(p.pos.size()) - 1;
  // Each column and row becomes a percentage of the grid's size, used as an index into the
  // position table: column 3 of 12 gives 25. The clamp to the last entry keeps a short table from
  // being read past its end.
  std::vector<int64_t> pos_c(static_cast<size_t>(in.columns)), pos_r(static_cast<size_t>(in.rows));
  for (int64_t c = 0; c < in.columns; ++c)
    pos_c[static_cast<size_t>(c)] =
        std::clamp<int64_t>(std::min(OSTREL_TRY(cdiv(c * 100, in.columns)), k.pos_max), 0, pos_last);
  for (int64_t r = 0; r < in.rows; ++r)
    pos_r[static_cast<size_t>(r)] =
        std::clamp<int64_t>(std::min(OSTREL_TRY(cdiv(r * 100, in.rows)), k.pos_max), 0, pos_last);

  // A cell number is three base-m digits, red first. With m = 4, the digits 1, 2 and 3 give 1 * 16
  // + 2 * 4 + 3 = 27.
  const auto cells = static_cast<size_t>(m * m * m);
  std::vector<int64_t> lsum(cells, 0), count(cells, 0), wsum(cells, 0);
  const bool faces = deletion.face.has_value();
  for (int64_t i = 0; i < n; ++i) {
    const auto si = static_cast<size_t>(i);
    if (deletion.mask[si] != mask_kept) continue;
    int64_t cell = 0;
    for (size_t ch = 0; ch < 3; ++ch) {
      const int64_t x =
          OSTREL_TRY(cdiv((h[si * 3 + ch] - eh[ch].lower_edge) * m, eh[ch].upper_edge - eh[ch].lower_edge));
      // Codes below the lower edge go into the first cell and codes at or above the upper edge
      // into the last, so outliers still count.
      cell = cell * m + std::clamp<int64_t>(x, 0, m - 1);
    }
    const int64_t c = i / in.rows, r = i % in.rows;
    int64_t w = OSTREL_TRY(cdiv(p.pos[static_cast<size_t>(pos_c[static_cast<size_t>(c)])] +
                                    p.pos[static_cast<size_t>(pos_r[static_cast<size_t>(r)])],
                                2));
    // Index 0 stands for no face; such a sample, or one whose index has no weight, keeps its plain
    // position weight.
    if (faces && si < deletion.face_index.size()) {
      const int64_t j = deletion.face_index[si];
      if (j != 0 && static_cast<size_t>(j) < deletion.face_weights.size())
        w *= deletion.face_weights[static_cast<size_t>(j)];
    }
    const auto ci = static_cast<size_t>(cell);
    lsum[ci] += luma[si];
    count[ci] += 1;
    wsum[ci] += w;
  }

  // The numerator wraps at 32 bits, as it always has.
  uint32_t numerator = 0;
  int64_t denominator = 0;
  const auto occ2_last = static_cast<int64_t>(p.occ2.size()) - 1;
  for (size_t ci = 0; ci < cells; ++ci) {
    if (count[ci] <= 0) continue;
    // Occupancy is measured against all samples, not just the kept ones. A cell that rounds down
    // to less than one unit is skipped below, so a few stray samples do not sway the mean.
    const int64_t occ = std::min(OSTREL_TRY(cdiv(count[ci] * k.cell_occ_scale, n)), k.cell_occ_max);
    if (occ < 1) continue;
    const int64_t weight =
        OSTREL_TRY(cdiv(p.occ2[static_cast<size_t>(std::min(occ, occ2_last))] * OSTREL_TRY(cdiv(wsum[ci], count[ci])),
                        k.cell_weight_div));
    // Unsigned addition makes the wrap well defined. The total is read back as signed on return,
    // so 3000000000 would count as -1294967296.
    numerator += static_cast<uint32_t>(static_cast<uint64_t>(OSTREL_TRY(cdiv(lsum[ci], count[ci])) * weight));
    denominator += weight;
  }
  // No cell had any weight. Returning the mean luma makes the caller's cube feature zero.
  if (denominator == 0) return latd;
  return cdiv(static_cast<int32_t>(numerator), denominator);
}

// The thin-negative correction: a frame whose mean code lies close to the
// film base and whose luma span is narrow is printed a little darker.
Result<int64_t> thin_negative_adjustment(const BrightnessInputs& in, int64_t span, const LegacyTables& t) {
  const KRegression& k = t.constants.regression;
  if (in.roll_base == std::array<int64_t, 3>{0, 0, 0}) return int64_t{0};
  const int64_t n = in.rows * in.columns;
  int64_t d_sum = 0;
  for (size_t ch = 0; ch < 3; ++ch) {
    // Gains are in 1/1024, so 2048 doubles a code. The base below gets the same gain and clamp,
    // which keeps the two comparable.
    const double scale = static_cast<double>(in.gains[ch]) / 1024.0;
    int64_t sum = 0;
    for (int64_t i = 0; i < n; ++i)
      sum += std::clamp<int64_t>(trunc_to_i64(scale * static_cast<double>(in.codes[static_cast<size_t>(i) * 3 + ch])),
                                 0, max_code);
    const int64_t mean = OSTREL_TRY(cdiv(sum, n));
    const int64_t base = std::clamp<int64_t>(
        trunc_to_i64(static_cast<double>(in.gains[ch]) * static_cast<double>(in.roll_base_conditioned[ch]) / 1024.0), 0,
        max_code);
    d_sum += mean - base;
  }
  const int64_t d = w16(OSTREL_TRY(cdiv(d_sum, 3)));
  if (d > k.adj_mean_max) return int64_t{0};
  const int64_t r = w16(span);
  int64_t ramp;
  // Full strength up to the first span limit, none from the second on, linear between. With limits
  // 200 and 600, a span of 300 gives (600 - 300) * 100 / 400 = 75. The division is reached only
  // when the limits differ.
  if (r >= k.adj_span[1]) ramp = 0;
  else if (r <= k.adj_span[0]) ramp = 100;
  else ramp = OSTREL_TRY(cdiv((k.adj_span[1] - r) * 100, k.adj_span[1] - k.adj_span[0]));
  return -trunc_to_i64(static_cast<double>(ramp) / static_cast<double>(k.adj_div));
}

}  // namespace

Result<FrameBrightness> decide_brightness(const BrightnessInputs& in, const LegacyTables& tables) {
  const Params& p = tables.params;
  const KBright& kb = tables.constants.brightness;
  const int64_t n = in.rows * in.columns;
  // A negative product counts as zero samples; cast directly it would become a huge size.
  const auto un = static_cast<size_t>(std::max<int64_t>(n, 0));
  if (in.codes.size() < un * 3 || in.frame_codes.size() < un * 3)
    return fail_fmt("brightness: {} codes for a grid of {} samples", std::min(in.codes.size(), in.frame_codes.size()),
                    n);

  // 1. Output codes with and without the HD table, and their luma.
  const auto h = OSTREL_TRY(tone_convert(
      in.frame_codes.first(un * 3), {.scale = in.gains, .curves = in.tone_lut, .offsets = in.v, .hd = in.hd_table}));
  // This set and its luma are read only by the deletion mask; the features are measured on h and
  // luma_h.
  const auto pc =
      OSTREL_TRY(tone_convert(in.codes.first(un * 3), {.scale = in.gains, .curves = in.tone_lut, .offsets = in.v}));
  const auto luma_h = OSTREL_TRY(luma_of(h, un));
  const auto luma_p = OSTREL_TRY(luma_of(pc, un));

  // 2., 3. Luma edges, and the analysis codes' channel edges for the roll pass.
  const std::array<CodeHistogram, 1> luma_hist{code_histogram(luma_h)};
  const HistogramEdges e1 = OSTREL_TRY(histogram_edges(luma_hist, n, p))[0];
  FrameBrightness out;
  out.channel_hist = channel_histograms(in.codes.first(un * 3));
  const auto ea = OSTREL_TRY(histogram_edges(out.channel_hist, n, p));
  for (size_t c = 0; c < 3; ++c) {
    out.channel_span[c] = ea[c].top_mean - ea[c].bottom_mean;
    out.channel_mid[c] = ea[c].bottom_mean + OSTREL_TRY(cdiv(out.channel_span[c], 2));
  }
  out.rows = in.rows;
  out.columns = in.columns;

  // 4.–6. Deletion, and the edges of what is kept (zeros when too little is).
  DeletionMask deletion = OSTREL_TRY(
      build_deletion_mask(DeletionInputs{pc, luma_p, luma_h, in.rows, in.columns, in.subject, in.geometry}, tables));
  const auto kept = static_cast<int64_t>(std::count(deletion.mask.begin(), deletion.mask.end(), mask_kept));
  int64_t kept_upper = 0, kept_lower = 0;
  // Unlike the other edge calls, a failure here is not passed on: both values stay 0, which makes
  // the kept span 0 and the kept offset -latd.
  if (auto ek = histogram_edges(channel_histograms(h, deletion.mask), kept, p); ek.ok()) {
    kept_upper = OSTREL_TRY(cdiv((*ek)[0].upper_edge + (*ek)[1].upper_edge + (*ek)[2].upper_edge, 3));
    kept_lower = OSTREL_TRY(cdiv((*ek)[0].lower_edge + (*ek)[1].lower_edge + (*ek)[2].lower_edge, 3));
  }

  // 7. Channel edges of the output codes, for the colour cube.
  const auto eh = OSTREL_TRY(histogram_edges(channel_histograms(h), n, p));

  // 8. Mean luma and the features of the luma tails.
  auto& f = out.features;
  // The reference level: features named as offsets or levels are stored as differences from it.
  const int64_t latd = OSTREL_TRY(cdiv(std::accumulate(luma_h.begin(), luma_h.end(), int64_t{0}), n));
  const int64_t span = e1.top_mean - e1.bottom_mean;
  f[mid_offset] = OSTREL_TRY(cdiv(e1.bottom_mean + e1.top_mean, 2)) - latd;
  f[luma_span] = span;
  f[top_offset] = e1.top_mean - latd;
  // Where the mean sits within the span, in per cent: tails at 1000 and 3000 with a mean of 1500
  // give 25. A nearly flat frame takes a fixed value instead, as the quotient would be
  // meaningless.
  f[mean_position] = span < kb.flat_range[0] ? kb.flat_range[1] : OSTREL_TRY(cdiv((latd - e1.bottom_mean) * 100, span));
  f[kept_edge_span] = kept_upper - kept_lower;
  f[kept_edge_offset] = kept_upper - latd;

  // 9. Tone classes over all samples.
  ToneClasses classes;
  for (size_t k = 0; k < 4; ++k)
    classes.t[k] = trunc_to_i64(static_cast<double>(e1.bottom_mean) - kb.fractions[k] * static_cast<double>(span));
  std::array<int64_t, 4> all{};
  for (int64_t l : luma_h) classes.count(l, all);
  OSTREL_TRY(class_shares(all, n, std::span(f).subspan(very_bright_pct, 4)));

  // 10. Steps between neighbours along rows and along columns.
  int64_t step_sum = 0, pairs = 0, steep = 0, steep_sum = 0;
  // steep_sum takes both lumas of a steep pair, which is why edge_level is halved after dividing
  // by the number of pairs.
  auto pair = [&](int64_t a, int64_t b) {
    const int64_t d = std::llabs(a - b);
    step_sum += d;
    ++pairs;
    if (d > kb.pair_threshold) {
      ++steep;
      steep_sum += a + b;
    }
  };
  for (int64_t c = 1; c < in.columns; ++c)
    for (int64_t r = 0; r < in.rows; ++r)
      pair(luma_h[static_cast<size_t>((c - 1) * in.rows + r)], luma_h[static_cast<size_t>(c * in.rows + r)]);
  for (int64_t c = 0; c < in.columns; ++c)
    for (int64_t r = 0; r + 1 < in.rows; ++r)
      pair(luma_h[static_cast<size_t>(c * in.rows + r)], luma_h[static_cast<size_t>(c * in.rows + r + 1)]);
  // Scaling comes before the division to keep precision: with a scale of 10, a sum of 100 over 17
  // pairs gives 58, not 50.
  f[gradient] = OSTREL_TRY(cdiv(step_sum * kb.edge_scale, pairs));
  f[edge_level] = steep != 0 ? OSTREL_TRY(cdiv(OSTREL_TRY(cdiv(steep_sum, steep)), 2)) - latd : 0;

  // 11. Centre (the middle three fifths each way, built-in) and surround.
  const int64_t c_lo = OSTREL_TRY(cdiv(in.columns, kb.area_div[0]));
  const int64_t c_hi = OSTREL_TRY(cdiv(kb.area_div[1] * in.columns, kb.area_div[0]));
  const int64_t r_lo = OSTREL_TRY(cdiv(in.rows, kb.area_div[0]));
  const int64_t r_hi = OSTREL_TRY(cdiv(kb.area_div[1] * in.rows, kb.area_div[0]));
  std::array<int64_t, 4> centre{}, surround{};
  int64_t centre_count = 0, centre_sum = 0;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t c = i / in.rows, r = i % in.rows;
    const int64_t l = luma_h[static_cast<size_t>(i)];
    if (c_lo < c && c < c_hi && r_lo < r && r < r_hi) {
      classes.count(l, centre);
      ++centre_count;
      centre_sum += l;
    } else {
      classes.count(l, surround);
    }
  }
  // Both counts are divisors below. A very small grid can end here: with divisors 5 and 4, two
  // columns leave none strictly between the limits.
  if (centre_count == 0 || centre_count == n) return fail("centre and surround: empty region");
  OSTREL_TRY(class_shares(centre, centre_count, std::span(f).subspan(centre_classes, 4)));
  OSTREL_TRY(class_shares(surround, n - centre_count, std::span(f).subspan(surround_classes, 4)));
  f[centre_offset] = OSTREL_TRY(cdiv(centre_sum, centre_count)) - latd;

  // 12. The position cube.
  f[cube_level] = OSTREL_TRY(position_cube_luma(in, h, luma_h, eh, deletion, latd, tables)) - latd;

  // 13.–15. The model, the thin-negative correction and the level.
  const KRegression& reg = tables.constants.regression;
  double x = reg.intercept;
  // Every feature slot must be filled before this sum, the cube's included.
  for (size_t k = 0; k < brightness_feature_count; ++k) x += reg.coef[k] * static_cast<double>(f[k]);
  const int64_t model = trunc_to_i64(x);
  const int64_t adj = OSTREL_TRY(thin_negative_adjustment(in, span, tables));
  // The thin-negative correction is added before scaling, so it is in the model's units, not in
  // output codes.
  const int64_t level = trunc_to_i64(static_cast<double>(model + adj) * reg.scale);
  out.latd = latd;
  // A lower level gives a larger correction: a mean of 2000, a level of 1800 and no offset give
  // 200.
  out.corr = latd - level + reg.offset;

  // 16. Contrast by the luma spread, faded out as the frame gets colourful.
  const KContrast& kc = tables.constants.contrast;
  const int64_t idx = std::clamp<int64_t>(OSTREL_TRY(cdiv(e1.upper_edge - e1.lower_edge, 2)), 0,
                                          static_cast<int64_t>(p.contrast_ct.size()) - 1);
  const int64_t coloured_pct = OSTREL_TRY(cdiv(in.coloured * 100, n));
  // The weight of the table's contrast against the neutral unit. With base 120 and slope 2, 30 %
  // coloured samples give 60; a unit of 1000 and a table value of 1200 then give 1120.
  const int64_t w = std::clamp<int64_t>(kc.base - coloured_pct * kc.slope, 0, 100);
  out.g = kc.unit + OSTREL_TRY(cdiv((p.contrast_ct[static_cast<size_t>(idx)] - kc.unit) * w, 100));

  out.aim = p.aim;
  // Moved out only now, because the position cube still reads the mask's face data.
  out.face = std::move(deletion.face);
  out.corr_offset = out.corr - out.latd;
  return out;
}

// The spans and the subject pointer are borrowed, so what frame refers to must stay alive until
// the call returns.
Result<FrameBrightness> decide_frame_brightness(const FrameBrightnessInputs& frame, const LegacyTables& tables) {
  const FrameAnalysis& analysis = frame.analysis;
  BrightnessInputs in;
  in.codes = analysis.codes;
  in.frame_codes = frame.frame_codes;
  in.tone_lut = {analysis.tone_lut[0], analysis.tone_lut[1], analysis.tone_lut[2]};
  in.rows = analysis.rows;
  in.columns = analysis.columns;
  in.coloured = analysis.coloured;
  in.gains = frame.gains;
  in.v = frame.v;
  in.hd_table = frame.hd_table;
  in.roll_base = frame.roll_base;
  in.roll_base_conditioned = frame.roll_base_conditioned;
  in.subject = &frame.subject;
  in.geometry = frame.geometry;
  return decide_brightness(in, tables);
}

}  // namespace ostrel::legacy
