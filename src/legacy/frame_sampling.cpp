/*
 * Turns strip samples into density codes, measures the film base from the codes in the gaps
 * between frames, and samples each frame on a staggered grid. legacy_reference picks the reference
 * that legacy_density_codes needs, and both later stages read the resulting codes, interleaved by
 * channel and stored row by row. GapBaseCount collects codes through add before result reads them;
 * measure_gap_base runs that sequence over a strip. sample_prescan_frames has frame_geometry check
 * the whole grid before it reads a code through it.
 */
#include "legacy/frame_sampling.h"

#include "base/log.h"
#include "base/text.h"
#include "legacy/density_code_table.h"
#include "legacy/fixed_point.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ostrel::legacy {
namespace {

constexpr std::string_view log_target = "ostrel::legacy";

// The sampling step for an inner size: finer for small frames.
int64_t thin_step(int64_t size, const KThin& thin) {
  // The limits are exclusive and tried in order: a size equal to one limit moves on to the next.
  for (size_t i = 0; i < thin.limits.size(); ++i)
    if (size < thin.limits[i]) return thin.factors[i];
  return thin.factors[3];
}

// Grid points along one axis: the inner size over the step, made even.
Result<int64_t> grid_count(int64_t inner, int64_t step) {
  if (inner <= 0) return 0;
  const int64_t count = OSTREL_TRY(cdiv(inner, step));
  // Integer division drops an odd point: 7 becomes 6, and 1 becomes 0, which frame_geometry
  // rejects as too small.
  return count / 2 * 2;
}

}  // namespace

Result<std::array<double, 3>> legacy_reference(const std::optional<std::array<double, 3>>& roll_base,
                                               const std::optional<double>& zero_anchor) {
  if (roll_base) {
    const auto& b = *roll_base;
    // One channel that is zero, negative, infinite or NaN discards the whole roll base, so
    // measured and anchor channels are never mixed.
    if (std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v) && v > 0.0; })) return b;
    OSTREL_WARN(log_target, "the roll base {} {} {} is not usable as a density reference; the Zero anchor is used",
                disp(b[0]), disp(b[1]), disp(b[2]));
  }
  if (!zero_anchor) return fail("the roll has neither a roll base nor a Zero anchor");
  return std::array<double, 3>{*zero_anchor, *zero_anchor, *zero_anchor};
}

std::vector<int64_t> legacy_density_codes(std::span<const double> samples, const std::array<double, 3>& reference,
                                          const std::array<int64_t, 3>& default_base) {
  std::vector<int64_t> codes(samples.size());
  // The index modulo 3 picks the channel, so the samples must start at the first channel of a
  // pixel.
  for (size_t i = 0; i < samples.size(); ++i)
    codes[i] = legacy_density_code(samples[i], reference[i % 3], default_base[i % 3]);
  return codes;
}

GapBaseCount::GapBaseCount(uint64_t width, std::span<const PrescanGap> gaps) : in_gap_(width, 0) {
  for (const PrescanGap& gap : gaps) {
    const uint64_t end = std::min(gap.end, width);
    for (uint64_t x = gap.start; x < end; ++x) in_gap_[x] = 1;
  }
  // Counted from the marks, not by adding gap widths, so overlapping gaps count once: 10..20 and
  // 15..25 give 15 columns.
  gap_columns_ = static_cast<uint64_t>(std::count(in_gap_.begin(), in_gap_.end(), 1));
  for (auto& c : counts_) c.assign(code_levels, 0);
}

void GapBaseCount::add(size_t c, int64_t code) {
  // Codes outside the histogram are kept as they are, because result needs them for the total and
  // for the rank at either end.
  if (code >= 0 && code <= max_code) ++counts_[c][static_cast<size_t>(code)];
  else others_[c].push_back(code);
}

GapBase GapBaseCount::result(const std::array<int64_t, 3>& default_base) const {
  GapBase out;
  out.gap_columns = gap_columns_;
  std::array<uint64_t, 3> sizes{};
  for (size_t c = 0; c < 3; ++c)
    sizes[c] = std::accumulate(counts_[c].begin(), counts_[c].end(), uint64_t{0}) + others_[c].size();
  // All three channels must have codes; if one is empty, all three take the default base.
  const bool measured = gap_columns_ > 0 && std::none_of(sizes.begin(), sizes.end(), [](uint64_t n) { return n == 0; });
  for (size_t c = 0; c < 3; ++c) {
    if (!measured) {
      out.base[c] = default_base[c];
      continue;
    }
    // The code at 1 % of the sorted codes: codes below 0 first, then the
    // counted ones, then those above 4095.
    auto at = static_cast<uint64_t>(std::floor(static_cast<double>(sizes[c] - 1) * 0.01));
    // With 1000 codes the rank is floor(999 x 0.01) = 9. If two of them are negative, ranks 0 and
    // 1 fall on those, and rank 9 becomes rank 7 among the counted codes. With 5 codes at 0 and 4
    // at 1, the loop takes off 5, finds 2 below 4, and the base is 1.
    std::vector<int64_t> others = others_[c];
    std::sort(others.begin(), others.end());
    const auto below = static_cast<uint64_t>(std::lower_bound(others.begin(), others.end(), 0) - others.begin());
    if (at < below) {
      out.base[c] = others[at];
      continue;
    }
    at -= below;
    bool found = false;
    for (size_t code = 0; code < code_levels && !found; ++code) {
      if (at < counts_[c][code]) {
        out.base[c] = static_cast<int64_t>(code);
        found = true;
      } else {
        at -= counts_[c][code];
      }
    }
    // The rank has passed all the counted codes, so what remains of it indexes the high codes,
    // which follow the negative ones in the sorted list.
    if (!found) out.base[c] = others[below + at];
  }
  out.path = measured ? fmt::format("gaps (FilmAnl 1 % point, middle half, no window; {} columns)", out.gap_columns)
                      : "mapping anchor (no gaps)";
  // The base itself may lie outside the code range; only this copy is clamped.
  for (size_t c = 0; c < 3; ++c) out.base_conditioned[c] = std::clamp<int64_t>(out.base[c], 0, max_code);
  return out;
}

GapBase measure_gap_base(const LegacyPrescan& prescan, std::span<const int64_t> codes,
                         const std::array<int64_t, 3>& default_base) {
  const uint64_t width = prescan.width;
  GapBaseCount count(width, prescan.gaps);
  if (count.gap_columns() > 0) {
    // The middle half of the rows, away from the film's edges.
    const uint64_t q = prescan.height / 4;
    // A quarter is left out at each end: for 10 rows q is 2, and rows 2 to 7 are read.
    for (uint64_t y = q; y + q < prescan.height; ++y)
      for (uint64_t x = 0; x < width; ++x) {
        if (!count.in_gap(x)) continue;
        const size_t at = (y * width + x) * 3;
        if (at + 2 >= codes.size()) continue;
        for (size_t c = 0; c < 3; ++c) count.add(c, codes[at + c]);
      }
  }
  return count.result(default_base);
}

Result<SampleGeometry> frame_geometry(const PrescanFrame& frame, uint64_t width, uint64_t height_px,
                                      const LegacyTables& tables) {
  const Params& P = tables.params;
  const KThin& thin = tables.constants.thin;
  const auto height = static_cast<int64_t>(height_px);
  // Checked before the unsigned subtraction below, which would wrap for a reversed frame.
  if (frame.x1 < frame.x0 || frame.x1 > width)
    return fail_fmt("frame {} spans {}..{} on a {}-column strip", frame.number, frame.x0, frame.x1, width);
  const auto w = static_cast<int64_t>(frame.x1 - frame.x0);
  SampleGeometry g;
  // margin_x applies to the rows, margin_y to the columns.
  g.row_margin = OSTREL_TRY(cdiv(height * P.margin_x, 100));
  g.column_margin = OSTREL_TRY(cdiv(w * P.margin_y, 100));
  const int64_t inner_h = height - 2 * g.row_margin;
  const int64_t inner_w = w - 2 * g.column_margin;
  g.row_step = thin_step(inner_h, thin);
  g.column_step = thin_step(inner_w, thin);
  g.rows = OSTREL_TRY(grid_count(inner_h, g.row_step));
  g.columns = OSTREL_TRY(grid_count(inner_w, g.column_step));
  g.count = g.rows * g.columns;
  if (g.count == 0) return fail_fmt("frame {} is too small to analyse ({} x {} prescan px)", frame.number, w, height);
  // Every sample inside the prescan, checked in the order they are taken.
  for (int64_t k = 0; k < g.columns; ++k) {
    const int64_t x = static_cast<int64_t>(frame.x0) + g.column_margin + k * g.column_step;
    // Odd columns sit half a row step lower, so neighbouring columns sample different rows: with a
    // step of 4, column 0 starts at the margin and column 1 two rows below it.
    const int64_t shift = k % 2 == 1 ? g.row_step / 2 : 0;
    for (int64_t j = 0; j < g.rows; ++j) {
      const int64_t y = g.row_margin + j * g.row_step + shift;
      // The shift can carry the last sample of an odd column past the inner area, so each position
      // is tested, not just the corners.
      if (x < 0 || y < 0 || x >= static_cast<int64_t>(width) || y >= height)
        return fail_fmt("frame {} samples ({}, {}) outside the {} x {} prescan", frame.number, x, y, width, height);
    }
  }
  return g;
}

uint64_t grid_first_column(const PrescanFrame& frame, const SampleGeometry& g) {
  // With a negative step the grid runs leftwards and its last column is the leftmost. For x0 100,
  // margin 5, step 4 and 10 columns, the first column is 105 and the last 141.
  const int64_t steps = g.column_step < 0 ? g.columns - 1 : 0;
  return static_cast<uint64_t>(static_cast<int64_t>(frame.x0) + g.column_margin + steps * g.column_step);
}

uint64_t grid_last_column(const PrescanFrame& frame, const SampleGeometry& g) {
  const int64_t steps = g.column_step < 0 ? 0 : g.columns - 1;
  return static_cast<uint64_t>(static_cast<int64_t>(frame.x0) + g.column_margin + steps * g.column_step);
}

Result<std::vector<FrameSamples>> sample_prescan_frames(const LegacyPrescan& prescan, std::span<const int64_t> codes,
                                                        const LegacyTables& tables) {
  if (codes.size() < prescan.width * prescan.height * 3)
    return fail_fmt("the prescan has {} density codes for {} x {} pixels", codes.size(), prescan.width,
                    prescan.height);
  std::vector<FrameSamples> out;
  out.reserve(prescan.frames.size());
  for (const PrescanFrame& frame : prescan.frames) {
    FrameSamples s;
    s.geometry = OSTREL_TRY(frame_geometry(frame, prescan.width, prescan.height, tables));
    // The lookup has no bounds check of its own: it relies on the size check above and on the
    // positions frame_geometry has accepted.
    s.grid = sample_frame_grid(
        frame, s.geometry, [&](uint64_t x, uint64_t y, size_t c) { return codes[(y * prescan.width + x) * 3 + c]; });
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace ostrel::legacy
