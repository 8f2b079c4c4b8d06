/*
 * Finds subject rectangles in one frame and paints the labels behind them into a mask of the
 * frame's size. The frame's codes are tone-converted, averaged into a small thumbnail, and its
 * cells flagged through a colour map; a hue and luma histogram then clears flags that belong to
 * rejected peaks. The remaining flags go to find_subject_pieces, whose labels and rectangles are
 * scaled back to the image and scored. A search ends in pieces, in no subject, or in a note saying
 * why it stopped. The info record is filled along the way, so an early end still shows how far the
 * step came.
 */
#include "legacy/subject_step.h"

#include "base/num.h"
#include "legacy/face_scoring.h"
#include "legacy/fixed_point.h"
#include "legacy/subject_image_ops.h"
#include "legacy/subject_pieces.h"
#include "legacy/tables/validation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace ostrel::legacy {
namespace {

int32_t step_to_i32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The most histogram bins the step sets up; far above what normalised codes
// up to a few thousand give, and low enough to keep the memory small.
constexpr int64_t max_histogram_bins = int64_t{1} << 22;

// Stage 4: the crop of normalised codes averaged over step x step blocks,
// then a 3 x 3 median over the interior cells of each plane.
SubjectThumbnail make_thumbnail(std::span<const int64_t> tone, int64_t w, const SubjectGeometry& g, const KSubject& k) {
  // The blocks are read without bounds checks, so the caller must have made sure that the crop
  // lies inside the image.
  SubjectThumbnail t{g.tw, g.th, {}};
  const auto cells = static_cast<size_t>(g.tw * g.th);
  const int64_t block = g.step * g.step;
  const auto norm = [&](int64_t v) {
    // Multiply, shift, then subtract. With norm {3, 1, 5}, a code of 20 gives 60 >> 1 = 30 and
    // then 25, before the clamp to 0..norm_max.
    const int64_t scaled = sat_sub(sat_mul(k.norm[0], v) >> k.norm[1], k.norm[2]);
    return std::clamp<int64_t>(scaled, 0, k.norm_max);
  };
  for (size_t c = 0; c < 3; ++c) {
    std::vector<int64_t> means(cells, 0);
    for (int64_t cy = 0; cy < g.th; ++cy)
      for (int64_t cx = 0; cx < g.tw; ++cx) {
        int64_t sum = 0;
        for (int64_t y = g.oy + cy * g.step; y < g.oy + (cy + 1) * g.step; ++y)
          for (int64_t x = g.ox + cx * g.step; x < g.ox + (cx + 1) * g.step; ++x)
            sum += norm(tone[static_cast<size_t>((y * w + x) * 3) + c]);
        means[static_cast<size_t>(cy * g.tw + cx)] = sum / block;
      }
    // The median reads the untouched means and writes to the copy, so filtered cells do not feed
    // their neighbours. Edge cells keep their plain mean.
    std::vector<int64_t> plane = means;
    if (g.tw >= 3 && g.th >= 3) {
      for (int64_t cy = 1; cy < g.th - 1; ++cy)
        for (int64_t cx = 1; cx < g.tw - 1; ++cx) {
          std::array<int64_t, 9> n{};
          size_t i = 0;
          for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx) n[i++] = means[static_cast<size_t>((cy + dy) * g.tw + cx + dx)];
          std::nth_element(n.begin(), n.begin() + 4, n.end());
          plane[static_cast<size_t>(cy * g.tw + cx)] = n[4];
        }
    }
    t.planes[c] = std::move(plane);
  }
  return t;
}

// The hue/luma histogram of the candidates and its peaks (stages 6 to 9).
struct HistogramPass {
  const SubjectThumbnail& t;
  // Edited in place: run() clears the flags of rejected cells, and the caller goes on with the
  // same vector.
  std::vector<uint8_t>& cand;
  SubjectInfo& info;
  const KSubject& k;

  std::vector<int64_t> luma, hue;
  int64_t hmin = 0, lmin = 0;
  int64_t wh = 0, wl = 0;

  // Valid only for candidate cells, as hmin is taken over those alone while lmin covers all cells.
  // With hist_bin 4 and hist_origin 1, a hue 9 above hmin falls in bin 9 / 4 + 1 = 3.
  int64_t hue_bin(size_t i) const { return (hue[i] - hmin) / k.hist_bin + k.hist_origin; }
  int64_t luma_bin(size_t i) const { return (luma[i] - lmin) / k.hist_bin + k.hist_origin; }

  // None when the histogram passed and candidates remain; else how it ended.
  std::optional<SubjectOutcome> run() {
    const size_t cells = cand.size();
    luma.resize(cells);
    hue.resize(cells);
    int64_t lmax = std::numeric_limits<int64_t>::min(), hmax = std::numeric_limits<int64_t>::min();
    lmin = std::numeric_limits<int64_t>::max();
    hmin = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < cells; ++i) {
      const int64_t r = t.planes[0][i], g = t.planes[1][i], b = t.planes[2][i];
      luma[i] = sat_add(sat_add(r, g), b) / k.mean_div;
      hue[i] =
          sat_add(sat_add(sat_mul(k.hue_coef[0], r), sat_mul(k.hue_coef[1], g)), sat_mul(k.hue_coef[2], b)) / k.hue_div;
      lmin = std::min(lmin, luma[i]);
      lmax = std::max(lmax, luma[i]);
      if (cand[i] != 0) {
        hmin = std::min(hmin, hue[i]);
        hmax = std::max(hmax, hue[i]);
      }
    }
    // For hues 10 to 49, hist_bin 4 and hist_pad 3 the width is 40 / 4 + 3 = 13 bins.
    wh = std::max<int64_t>(0, sat_add(sat_add(sat_sub(hmax, hmin), int64_t{1}) / k.hist_bin, k.hist_pad));
    wl = std::max<int64_t>(0, sat_add(sat_add(sat_sub(lmax, lmin), int64_t{1}) / k.hist_bin, k.hist_pad));
    // At least three bins each way are needed, because the statistics and the peaks use only the
    // interior. This also keeps wl above zero for the division that follows.
    if (wl - 1 < 2 || wh - 1 < 2) return SubjectNote{"histogram peaks: empty histogram"};
    // Dividing the limit avoids forming wh * wl before it is known to be small.
    if (wh > max_histogram_bins / wl) return SubjectNote{"histogram peaks: the histogram is too large"};
    std::vector<int64_t> bins(static_cast<size_t>(wh * wl), 0);
    // Rows are luma and columns are hue. LabelGrid takes the column first, so the argument order
    // swaps between the two.
    const auto bin = [&](int64_t row, int64_t col) -> int64_t& { return bins[static_cast<size_t>(row * wh + col)]; };
    for (size_t i = 0; i < cells; ++i)
      if (cand[i] != 0) ++bin(luma_bin(i), hue_bin(i));

    int64_t n = 0, s = 0, q = 0;
    for (int64_t row = 1; row <= wl - 2; ++row)
      for (int64_t col = 1; col <= wh - 2; ++col)
        if (const int64_t v = bin(row, col); v != 0) {
          ++n;
          s += v;
          q += v * v;
        }
    if (n == 0) return SubjectNote{"histogram peaks: empty histogram"};
    const int64_t mean = s / n;
    const int64_t var = (q - s * s / n) / n;
    if (var < 0) return SubjectNote{"histogram peaks: negative variance"};
    const int64_t threshold = sat_sub(mean, trunc_to_i64(k.hist_sigma * std::sqrt(static_cast<double>(var))));

    LabelGrid peaks_grid(wh, wl);
    for (int64_t row = 1; row <= wl - 2; ++row)
      for (int64_t col = 1; col <= wh - 2; ++col) peaks_grid.at(col, row) = bin(row, col) > mean ? 255 : 0;
    const Labelling labelled = label_components_8(peaks_grid);
    if (!labelled.ok) return SubjectNote{"histogram peaks: too many peaks"};
    const auto rejected = reject_peaks_of(bins, peaks_grid, labelled.count, threshold);

    int64_t cleaned = 0;
    for (size_t i = 0; i < cells; ++i) {
      if (cand[i] == 0) continue;
      // Cells whose bin belongs to no peak have label 0 and stay candidates; only a rejected peak
      // removes its cells.
      const int32_t peak = peaks_grid.at(hue_bin(i), luma_bin(i));
      if (peak > 0 && rejected[static_cast<size_t>(peak)]) cand[i] = 0;
      cleaned += cand[i] != 0;
    }
    // The figures are stored before the emptiness test, so a frame that loses all its candidates
    // still reports its histogram.
    info.cleaned = step_to_i32(cleaned);
    info.peaks = labelled.count;
    // Counts the peaks that were not rejected, which is not the same as those whose kept flag is
    // set. Entry 0 is skipped as it stands for no peak.
    info.kept_peaks = step_to_i32(std::count(rejected.begin() + 1, rejected.end(), false));
    info.hist_size = IntPair{step_to_i32(wh), step_to_i32(wl)};
    info.threshold = step_to_i32(threshold);
    if (cleaned == 0) return NoSubject{};
    return std::nullopt;
  }

  // Stage 8: each peak's top bin, total and extent, and whether it is kept.
  std::vector<bool> reject_peaks_of(const std::vector<int64_t>& bins, const LabelGrid& labels, int32_t count,
                                    int64_t threshold) const {
    // A top count of -1 marks a peak not yet met, so its first bin always sets the top. The
    // max_col line relies on that mark and must run before top_count changes.
    std::vector<HistogramPeak> peaks(static_cast<size_t>(count), HistogramPeak{0, 0, -1, 0, 0, false});
    int64_t sum = 0;
    for (int64_t row = 0; row < wl; ++row)
      for (int64_t col = 0; col < wh; ++col) {
        const int32_t l = labels.at(col, row);
        if (l <= 0) continue;
        HistogramPeak& p = peaks[static_cast<size_t>(l - 1)];
        const int64_t v = bins[static_cast<size_t>(row * wh + col)];
        p.total += v;
        sum += v;
        p.max_col = p.top_count < 0 ? col : std::max(p.max_col, col);
        if (v > p.top_count) {
          p.top_col = col;
          p.top_row = row;
          p.top_count = v;
        }
      }
    // The share is taken of all peak bins together, not of all candidates: 30 out of 200 is 15
    // percent. With no peaks the loop does not run, so a zero sum is not divided by.
    for (HistogramPeak& p : peaks) p.kept = p.top_count >= threshold && p.total * 100 / sum > k.peak_pct;
    std::array<int64_t, 3> hw{};
    // The window edges go through the same formula as hue_bin, which makes them comparable with
    // the peaks' columns.
    for (size_t i = 0; i < 3; ++i) hw[i] = sat_sub(k.hue_window[i], hmin) / k.hist_bin + k.hist_origin;
    std::vector<bool> rejected = reject_peaks(peaks, hw, wl);
    rejected.insert(rejected.begin(), false);  // label 0 is no peak
    return rejected;
  }
};

}  // namespace

// Sorts peaks by brightness band over the interior luma rows: 18 bins give m = 16, q3 = 12, half =
// 8 and q1 = 5. The result is indexed from 0 like the peaks, so a caller working with labels has
// to shift it by one.
std::vector<bool> reject_peaks(const std::vector<HistogramPeak>& peaks, const std::array<int64_t, 3>& hw,
                               int64_t luma_bins) {
  const int64_t m = luma_bins - 2;
  const int64_t q3 = 3 * m / 4, half = m / 2, q1 = m / 4 + 1;
  std::vector<bool> rejected(peaks.size(), false);
  bool bright_skin = false;
  for (size_t i = 0; i < peaks.size(); ++i) {
    const HistogramPeak& p = peaks[i];
    // Kept peaks above q3 are settled first, because a single acceptable one sets bright_skin and
    // thereby rejects all kept peaks below.
    if (!p.kept || p.top_row <= q3) continue;
    if (p.top_col < hw[0] || p.top_col > hw[2] || p.max_col < hw[1]) rejected[i] = true;
    else bright_skin = true;
  }
  for (size_t i = 0; i < peaks.size(); ++i) {
    const HistogramPeak& p = peaks[i];
    if (!p.kept || p.top_row > q3) continue;
    // Without a bright peak, a kept peak survives here only in rows half + 1 to q3 and columns
    // hw[1] to hw[2].
    if (bright_skin || p.top_row <= half || p.top_col > hw[2] || p.top_col < hw[1]) rejected[i] = true;
  }
  for (size_t i = 0; i < peaks.size(); ++i) {
    const HistogramPeak& p = peaks[i];
    // Weak peaks are rejected only in the lower half, when very dark or left of hw[1]; the others
    // stay, and so do their candidates.
    if (!p.kept && p.top_row <= half && (p.top_row < q1 || p.top_col < hw[1])) rejected[i] = true;
  }
  return rejected;
}

SubjectGeometry subject_geometry(int64_t w, int64_t h, int64_t wide, const KSubject& k) {
  SubjectGeometry g;
  const int64_t m = std::min(w - 2, h - 2);
  const int64_t most = std::max<int64_t>(k.thumb_max, 0);
  // The smallest k >= 2 with trunc(m / k) <= most.
  g.step = most >= m ? 1 : std::max<int64_t>(2, m / (most + 1) + 1);
  g.tw = (w - 2) / g.step;
  g.th = (h - 2) / g.step;
  g.wide_h = std::max(h, wide);
  g.ox = sat_add(sat_sub(k.origin_offset, w) / 2, w / 2);
  // The wide_h terms nearly cancel, but each half truncates separately, so the order of the
  // divisions matters: h = 101 and wide_h = 120 give a centre of 51, where h / 2 is 50.
  g.oy = sat_add(sat_sub(k.origin_offset, h) / 2, (h - g.wide_h) / 2 + g.wide_h / 2);
  return g;
}

// The low corner is the first pixel of its cell and the high corner the last pixel of its own,
// both inclusive. With a step of 4 and an origin of 1, cells 2 to 3 cover pixels 9 to 16.
SubjectRecord image_rectangle(const ThumbRect& r, const SubjectGeometry& g, int64_t score) {
  // Saturating, so that no table value can overflow the corners.
  const auto low = [&](int64_t c, int64_t o) { return step_to_i32(sat_add(sat_mul(c, g.step), o)); };
  const auto high = [&](int64_t c, int64_t o) {
    return step_to_i32(sat_add(sat_sub(sat_mul(sat_add<int64_t>(c, 1), g.step), int64_t{1}), o));
  };
  return {low(r.x0, g.ox), low(r.y0, g.oy), high(r.x1, g.ox), high(r.y1, g.oy), step_to_i32(score), r.label};
}

SubjectOutcome find_subject_rectangles(const SubjectThumbnail& thumb, SubjectInfo& info, const LegacyTables& tables) {
  const KSubject& k = tables.constants.subject;
  const auto& map = tables.params.skin_map;
  const size_t cells = static_cast<size_t>(thumb.tw * thumb.th);
  std::vector<uint8_t> cand(cells, 0);
  int64_t candidates = 0;
  for (size_t i = 0; i < cells; ++i) {
    const int64_t r = thumb.planes[0][i], g = thumb.planes[1][i], b = thumb.planes[2][i];
    // Green is the common reference of both colour differences, so adding the same amount to all
    // three channels leaves the map position unchanged.
    const int64_t u = sat_add((r - g) / k.map_div, k.map_origin[0]);
    const int64_t v = sat_add((b - g) / k.map_div, k.map_origin[1]);
    if (u < 0 || v < 0 || u >= k.map_size || v >= k.map_size) continue;
    if (map[static_cast<size_t>(v)][static_cast<size_t>(u)] > k.map_min) {
      cand[i] = 1;
      ++candidates;
    }
  }
  info.candidates = step_to_i32(candidates);
  // The percentage truncates, so 4 cells of 300 count as 1. No histogram runs on this path, hence
  // cleaned simply repeats the candidate count.
  if (candidates == 0 || candidates * 100 / static_cast<int64_t>(cells) < k.cand_pct) {
    info.cleaned = info.candidates;
    return NoSubject{};
  }
  HistogramPass histogram{thumb, cand, info, k, {}, {}};
  if (auto ended = histogram.run()) return std::move(*ended);
  return find_subject_pieces(thumb, cand, info, k);
}

SubjectStepResult run_subject_step(const SubjectStepInput& frame, const LegacyTables& tables) {
  const KSubject& k = tables.constants.subject;
  const int64_t w = std::max<int64_t>(frame.w, 0), h = std::max<int64_t>(frame.h, 0);
  SubjectStepResult out;
  const SubjectGeometry g = subject_geometry(w, h, frame.wide, k);
  // The sizes and the geometry are filled in before any check, so results that end early carry
  // them too.
  out.mask_w = out.frame_w = w;
  out.mask_h = out.frame_h = h;
  out.wide_h = g.wide_h;
  out.cx = w / 2;
  out.cy = (h - g.wide_h) / 2 + g.wide_h / 2;
  out.info.step = step_to_i32(g.step);
  out.info.thumb = {step_to_i32(g.tw), step_to_i32(g.th)};
  out.info.origin = {step_to_i32(g.ox), step_to_i32(g.oy)};
  out.info.wide_h = step_to_i32(g.wide_h);
  // Moves the result out, so every call must be returned at once and nothing may touch out
  // afterwards.
  const auto end_with = [&](std::string note) {
    out.info.note = std::move(note);
    return std::move(out);
  };

  if (frame.codes.size() / 3 != static_cast<size_t>(w * h) || frame.codes.size() % 3 != 0)
    return end_with("the frame's codes do not match its size");
  out.mask.assign(static_cast<size_t>(w * h), 0);
  if (!has_subject_step(tables)) return end_with("the tables carry no subject step");
  // This check is what allows the thumbnail and mask loops to index the image directly. It also
  // catches frames too small to leave a crop, whose tw or th falls below 1.
  if (g.ox < 0 || g.oy < 0 || g.tw < 1 || g.th < 1 || g.ox + g.tw * g.step > w || g.oy + g.th * g.step > h)
    return end_with("thumbnail outside the image");
  // The tone conversion comes first in the step; it is done once the step
  // is known to run, which changes no outcome.
  auto converted = tone_convert(frame.codes, {.scale = frame.gains, .curves = frame.tone_lut, .offsets = frame.v});
  if (!converted.ok()) return end_with(fmt::format("tone conversion: {}", converted.error()));
  const std::vector<int64_t> tone = std::move(converted).value();

  const SubjectThumbnail thumb = make_thumbnail(tone, w, g, k);
  SubjectOutcome outcome = find_subject_rectangles(thumb, out.info, tables);
  if (auto* note = std::get_if<SubjectNote>(&outcome)) return end_with(std::move(note->text));
  auto* found = std::get_if<SubjectPieces>(&outcome);
  // No subject is an ordinary outcome: the mask stays all zero, there are no records, and no note
  // is set.
  if (found == nullptr) return out;

  for (int64_t cy = 0; cy < g.th; ++cy)
    for (int64_t cx = 0; cx < g.tw; ++cx) {
      // Every pixel of a block takes the low byte of its cell's label, and pixels outside the crop
      // keep 0. The labels cover all kept pieces, including those that gave no rectangle.
      const auto byte = static_cast<uint8_t>(found->labels[static_cast<size_t>(cy * g.tw + cx)] & 0xff);
      for (int64_t y = g.oy + cy * g.step; y < g.oy + (cy + 1) * g.step; ++y)
        for (int64_t x = g.ox + cx * g.step; x < g.ox + (cx + 1) * g.step; ++x)
          out.mask[static_cast<size_t>(y * w + x)] = byte;
    }
  // The smallest of the kept count, records_max and the list length wins, and a negative table
  // value gives no records.
  const auto records =
      static_cast<size_t>(std::clamp<int64_t>(std::min<int64_t>(out.info.kept_rectangles.value_or(0), k.records_max), 0,
                                              static_cast<int64_t>(found->rects.size())));
  for (size_t i = 0; i < records; ++i) out.records.push_back(image_rectangle(found->rects[i], g, k.score_default));
  out.count = out.records.size();

  if (!out.records.empty()) {
    std::vector<int64_t> luma(static_cast<size_t>(w * h));
    // Uses the converted codes at full image size, not the normalised and filtered thumbnail
    // values.
    for (size_t p = 0; p < luma.size(); ++p) luma[p] = (tone[3 * p] + tone[3 * p + 1] + tone[3 * p + 2]) / 3;
    out.records =
        score_faces(std::move(out.records), {.luma = luma, .w = w, .h = h, .cx = out.cx, .cy = out.cy}, tables);
    out.score_source = score_source_faces;
  }
  return out;
}

}  // namespace ostrel::legacy
