/*
 * Turns the levels of a look into verdicts by arithmetic alone and keeps no state between calls.
 * measure_look condenses one look into ratios to its own medians, which blank_reason then holds
 * against fixed limits. For gaps, find_flat_runs cuts a row of columns into stretches of steady
 * level and measures each with its flanks, and judge_flat_run decides on one of them.
 * classify_base names the film type from densities, and find_leading_edge finds where bare light
 * gives way to film. A bare reference must come from the same exposure as the readings compared
 * with it.
 */
#include "pipeline/control/autobase_scoring.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace ostrel::pipeline {
namespace {

constexpr float smallest_normal = std::numeric_limits<float>::min();
// Shared by two tests: a column at or above this counts as busy in measure_look and ends a run in
// find_flat_runs.
constexpr float busy_variation = 0.04f;
constexpr size_t step_window = 64;
constexpr size_t step_half = 16;
// Used on both sides of a run's ends: the means leave out this many columns inside, the flanks
// this many outside, so the soft transition colours neither.
constexpr size_t flank_gap = 8;
constexpr size_t near_flank = 40;
constexpr size_t edge_run = 16;

// Element n / 2 of the values sorted ascending (the upper middle for even
// n); 0 for none. Sorts `v`.
float median_of(std::vector<float>& v) {
  if (v.empty()) return 0.0f;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Element round(p × (n − 1)) of values already sorted ascending; 0 for none.
float percentile_sorted(const std::vector<float>& sorted, float p) {
  if (sorted.empty()) return 0.0f;
  const auto index = static_cast<size_t>(std::lround(p * static_cast<float>(sorted.size() - 1)));
  return sorted[std::min(index, sorted.size() - 1)];
}

// A median about to divide: at least the smallest normal float, never NaN.
float divisor(float median) { return std::isnan(median) || median < smallest_normal ? smallest_normal : median; }

// Works on its own copy because it sorts. With 64 values the indices are 62 and 1, so one extreme
// value at each end is ignored.
float spread_98_2(std::vector<float> v) {
  std::sort(v.begin(), v.end());
  return percentile_sorted(v, 0.98f) - percentile_sorted(v, 0.02f);
}

}  // namespace

float reading_level(const ColumnReading& c) { return (c.red + c.green + c.blue) / 3.0f; }
float rgb_level(const Rgb& c) { return (c[0] + c[1] + c[2]) / 3.0f; }

// A NaN channel fails its comparison, so such a reading counts as film, not as bare light.
bool is_bare(const Rgb& r, const Rgb& ref, float k) {
  return r[0] >= k * ref[0] && r[1] >= k * ref[1] && r[2] >= k * ref[2];
}
bool is_bare(const ColumnReading& c, const Rgb& ref, float k) { return is_bare(Rgb{c.red, c.green, c.blue}, ref, k); }

LookStats measure_look(const Look& look, const std::optional<Rgb>& bare) {
  LookStats s;
  const size_t n_tiles = look.tiles.size();
  std::vector<float> tile_levels(n_tiles);
  for (size_t i = 0; i < n_tiles; ++i) tile_levels[i] = rgb_level(look.tiles[i]);

  if (n_tiles > 0) {
    std::vector<float> sorted = tile_levels;
    const float m_t = divisor(median_of(sorted));
    // median_of has left the copy sorted, so its ends are the smallest and largest tile.
    s.tile_low = sorted.front() / m_t;
    s.tile_high = sorted.back() / m_t;

    // Each tile against the median of its own tile column (tiles m, m + w, ...).
    const size_t per_row = std::max<size_t>(look.columns.size() / 64, 1);
    std::vector<float> ratios;
    ratios.reserve(n_tiles);
    // Dividing by the median of the tile's own column removes level changes along the film and
    // leaves those across it. A look of 512 columns has 8 tiles to a row, so tiles 3, 11, 19 and
    // so on are compared with each other.
    for (size_t m = 0; m < std::min(per_row, n_tiles); ++m) {
      std::vector<float> column;
      for (size_t i = m; i < n_tiles; i += per_row) column.push_back(tile_levels[i]);
      std::vector<float> scratch = column;
      const float m_col = divisor(median_of(scratch));
      for (float v : column) ratios.push_back(v / m_col);
    }
    s.tile_spread = spread_98_2(std::move(ratios));

    for (size_t c = 0; c < 3; ++c) {
      std::vector<float> channel(n_tiles);
      for (size_t i = 0; i < n_tiles; ++i) channel[i] = look.tiles[i][c];
      (c == 0 ? s.median_red : c == 1 ? s.median_green : s.median_blue) = median_of(channel);
    }
  }

  const size_t n = look.columns.size();
  std::vector<float> levels(n);
  size_t busy = 0;
  for (size_t i = 0; i < n; ++i) {
    levels[i] = reading_level(look.columns[i]);
    busy += look.columns[i].variation >= busy_variation;
  }
  std::vector<float> sorted_levels = levels;
  const float m_c = divisor(median_of(sorted_levels));
  // Needs the order that median_of just gave sorted_levels; `levels` stays in film order for the
  // step search below.
  s.range = (percentile_sorted(sorted_levels, 0.98f) - percentile_sorted(sorted_levels, 0.02f)) / m_c;
  s.busy = static_cast<float>(busy) / static_cast<float>(std::max<size_t>(n, 1));

  float largest_step = 0.0f;
  // Compares the medians of the first and last 16 columns of each 64-column window. An odd streak
  // of up to seven columns cannot move such a median, while a lasting change of level does. Looks
  // of 64 columns or fewer keep a step of 0.
  if (n > step_window) {
    std::array<float, step_half> first{}, last{};
    for (size_t start = 0; start + step_window < n; ++start) {
      std::copy_n(levels.begin() + static_cast<ptrdiff_t>(start), step_half, first.begin());
      std::copy_n(levels.begin() + static_cast<ptrdiff_t>(start + step_window - step_half), step_half, last.begin());
      std::sort(first.begin(), first.end());
      std::sort(last.begin(), last.end());
      largest_step = std::max(largest_step, std::fabs(first[step_half / 2] - last[step_half / 2]));
    }
  }
  s.step = largest_step / m_c;

  if (bare) {
    s.bare_seen = std::any_of(look.tiles.begin(), look.tiles.end(), [&](const Rgb& t) { return is_bare(t, *bare); });
  }
  return s;
}

// The first limit exceeded gives the reason, so a look failing several tests reports one of them.
// A value exactly at its limit still passes.
std::optional<std::string_view> blank_reason(const LookStats& s) {
  if (s.bare_seen) return "bare backlight in it";
  if (s.tile_spread > 0.05f) return "uneven";
  if (s.tile_high > 1.07f) return "a bright patch";
  if (s.tile_low < 0.85f) return "a dark patch";
  if (s.busy > 0.02f) return "image in it";
  if (s.step > 0.015f) return "a step in its level along the film";
  if (s.range > 0.1f) return "its level changes along the film";
  return std::nullopt;
}

std::vector<FlatRun> find_flat_runs(std::span<const ColumnReading> columns, const std::optional<Rgb>& bare,
                                    size_t least_length) {
  const size_t n = columns.size();
  std::vector<float> levels(n);
  for (size_t i = 0; i < n; ++i) levels[i] = reading_level(columns[i]);
  // A level of 0 or below, or NaN, is refused here, which keeps every run's median positive and
  // lets it serve as a divisor later.
  auto usable = [&](size_t i) {
    return columns[i].variation < busy_variation && levels[i] > 0.0f && !(bare && is_bare(columns[i], *bare));
  };

  // First pass: the runs, each closed at a column that cannot be used or
  // four columns before a jump in level.
  struct Span {
    size_t start, end;
    float median;
  };
  std::vector<Span> spans;
  auto close = [&](size_t s, size_t e) {
    // Empty spans are dropped: a jump within four columns of the run's start would otherwise yield
    // one.
    if (s >= e) return;
    std::vector<float> v(levels.begin() + static_cast<ptrdiff_t>(s), levels.begin() + static_cast<ptrdiff_t>(e));
    spans.push_back({s, e, median_of(v)});
  };
  bool in_run = false;
  size_t s = 0;  // start of the open run
  // Runs one past the last column so that a run still open there is closed at n.
  for (size_t i = 0; i <= n; ++i) {
    if (i == n) {
      if (in_run) close(s, n);
      break;
    }
    if (!usable(i)) {
      if (in_run) close(s, i);
      in_run = false;
      continue;
    }
    if (!in_run) {
      in_run = true;
      s = i;
      continue;
    }
    // The comparison reaches eight columns back but not beyond the run's own start. From a level
    // of 0.500 the limit is 0.006, so 0.507 ends the run. A slower ramp passes here and is left to
    // the drift test of judge_flat_run.
    const size_t b = std::max(i < 8 ? 0 : i - 8, s);
    if (std::fabs(levels[i] - levels[b]) > 0.012f * levels[b]) {
      // The change began somewhere before column i, so the old run gives up its last four columns.
      // A run from 20 with a jump at 100 is closed as 20..96 and the next starts at 100.
      close(s, std::max(i - std::min<size_t>(i, 4), s));
      s = i;
    }
  }

  // Second pass: the statistics of each run long enough and of its flanks.
  std::vector<FlatRun> runs;
  for (const Span& sp : spans) {
    const size_t w = sp.end - sp.start;
    if (w < least_length) continue;
    FlatRun r;
    r.start = sp.start;
    r.end = sp.end;
    r.median = sp.median;
    // Runs of 16 columns or fewer have nothing left inside the gaps and keep means of 0.
    if (w > 2 * flank_gap) {
      double sums[3] = {0, 0, 0};
      for (size_t i = sp.start + flank_gap; i < sp.end - flank_gap; ++i) {
        sums[0] += columns[i].red;
        sums[1] += columns[i].green;
        sums[2] += columns[i].blue;
      }
      const auto inner = static_cast<double>(w - 2 * flank_gap);
      r.mean_red = static_cast<float>(sums[0] / inner);
      r.mean_green = static_cast<float>(sums[1] / inner);
      r.mean_blue = static_cast<float>(sums[2] / inner);
    }
    // A quarter at most is left off each end, so at least half of the run remains and
    // minmax_element has a range to search. A run of 60 columns is examined over its middle 30.
    const size_t margin = w >= 96 ? 24 : w / 4;
    const auto [lo, hi] = std::minmax_element(levels.begin() + static_cast<ptrdiff_t>(sp.start + margin),
                                              levels.begin() + static_cast<ptrdiff_t>(sp.end - margin));
    r.drift = (*hi - *lo) / r.median;

    // Flank columns in order of their distance from the run.
    std::vector<size_t> left, right;
    if (sp.start > flank_gap) {
      // The decrement in the condition makes start − 9 the first column taken, and stops at column
      // 0 without the unsigned index wrapping.
      for (size_t i = sp.start - flank_gap; i-- > 0 && left.size() < flank_columns;) left.push_back(i);
    }
    for (size_t i = sp.end + flank_gap; i < n && right.size() < flank_columns; ++i) right.push_back(i);
    auto flank = [&](const std::vector<size_t>& cols, size_t& count, float& near, float& far, bool& any_bare) {
      count = cols.size();
      if (cols.empty()) return;
      std::vector<float> v;
      // The columns are listed nearest first, so the first 40 are the near flank.
      for (size_t k = 0; k < std::min(cols.size(), near_flank); ++k) v.push_back(levels[cols[k]]);
      near = median_of(v) / r.median;
      v.clear();
      for (size_t c : cols) v.push_back(levels[c]);
      far = median_of(v) / r.median;
      any_bare = bare && std::any_of(cols.begin(), cols.end(), [&](size_t c) { return is_bare(columns[c], *bare); });
    };
    flank(left, r.left_count, r.left_near, r.left_far, r.left_bare);
    flank(right, r.right_count, r.right_near, r.right_far, r.right_bare);
    runs.push_back(r);
  }
  return runs;
}

// The tests run in order and the first to apply decides: width, left flank, right flank, drift,
// density. A run with a short left flank is therefore undecided whatever its right flank shows.
RunVerdict judge_flat_run(const FlatRun& r, float clearest) {
  using K = RunVerdict::Kind;
  const size_t w = r.end - r.start;
  if (w < 60) return {K::rejected, "too narrow"};
  if (w > 450) return {K::rejected, "too wide"};
  auto flank = [](size_t count, bool any_bare, float near, float far) -> std::optional<RunVerdict> {
    // Not a refusal: the caller can judge the run again once more columns have been gathered
    // beside it.
    if (count < flank_columns) return RunVerdict{K::undecided, {}};
    if (any_bare) return RunVerdict{K::rejected, "bare backlight beside it"};
    if (near > 1.01f) return RunVerdict{K::rejected, "clearer film right beside it"};
    if (far > 0.985f) return RunVerdict{K::rejected, "a flank is no darker than it"};
    return std::nullopt;
  };
  if (auto v = flank(r.left_count, r.left_bare, r.left_near, r.left_far)) return *v;
  if (auto v = flank(r.right_count, r.right_bare, r.right_near, r.right_far)) return *v;
  if (r.drift > 0.05f) return {K::rejected, "its level drifts"};
  // With the clearest run at 0.60, a run below 0.552 is refused.
  if (0.92f * clearest > r.median) return {K::rejected, "denser than clear film before it"};
  return {K::accepted, {}};
}

std::string_view base_kind_text(BaseKind kind) {
  // In the order of BaseKind, whose value is the index; change both together.
  static constexpr std::array<std::string_view, base_kind_count> texts{
      "colour negative", "black-and-white negative", "uncertain", "not a base"};
  return texts[static_cast<size_t>(kind)];
}

BaseReading classify_base(const Rgb& bare, const Rgb& base) {
  BaseReading out;
  for (size_t c = 0; c < 3; ++c) {
    // Bare 0.8 over base 0.4 gives a density of 0.30. An infinite density ends as not_a_base
    // below.
    out.density[c] = bare[c] > 0.0f && base[c] > 0.0f ? std::log10(bare[c] / base[c])
                                                       : std::numeric_limits<float>::infinity();
  }
  const auto [d_min, d_max] = std::minmax({out.density[0], out.density[1], out.density[2]});
  // Blue less red density tells the types apart. Densities 0.25, 0.55, 0.75 give 0.50, a colour
  // negative; 0.25, 0.28, 0.30 give 0.05, black and white. Values between the two limits, or below
  // −0.12, are at best uncertain.
  const float t = out.density[2] - out.density[0];
  // Under 0.03 a channel passes more than about 93 % of the bare light, too much for film base.
  if (d_min < 0.03f || std::isinf(d_max)) {
    out.kind = BaseKind::not_a_base;
  } else if (t >= 0.35f) {
    out.kind = out.density[0] <= 0.85f && out.density[2] <= 1.5f ? BaseKind::colour_negative : BaseKind::not_a_base;
  } else if (std::fabs(t) <= 0.12f) {
    out.kind = d_max <= 0.8f ? BaseKind::black_and_white_negative : BaseKind::not_a_base;
  } else {
    out.kind = d_max <= 1.5f ? BaseKind::uncertain : BaseKind::not_a_base;
  }
  return out;
}

std::optional<size_t> find_leading_edge(std::span<const ColumnReading> columns, const Rgb& bare) {
  size_t count = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    // A single bare column restarts the count. With film from column 100 on, the count reaches 16
    // at column 115 and 100 is returned.
    count = is_bare(columns[i], bare) ? 0 : count + 1;
    if (count == edge_run) return i + 1 - edge_run;
  }
  return std::nullopt;
}

}  // namespace ostrel::pipeline
