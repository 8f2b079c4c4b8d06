#include "legacy/autolevels.h"

#include "legacy/cell_medians.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

namespace ostrel::legacy {
namespace {

// NaN orders after every number, so selections stay well defined. A
// closure, not a function, so that the selections inline it.
constexpr auto float_less = [](float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); };

// The percentile of a list the caller no longer needs in its order: the two
// order statistics around the position found by selection, which gives the
// value a full sort would. `limit`: the elements from there on are known to
// be no smaller than any before (a previous selection left them so), and
// the selection stays below it when it can.
template <class Less>
float percentile_with(std::span<float> v, float p, size_t limit, Less less) {
  const float x = std::clamp(p / 100.0f, 0.0f, 1.0f) * static_cast<float>(v.size() - 1);
  const auto i0 = static_cast<size_t>(std::floor(x));
  const auto i1 = std::min(static_cast<size_t>(std::ceil(x)), v.size() - 1);
  const auto end = static_cast<ptrdiff_t>(limit < v.size() && i1 <= limit ? limit + 1 : v.size());
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(i0), v.begin() + end, less);
  const float v0 = v[i0];
  const float v1 = i1 == i0 ? v0 : *std::min_element(v.begin() + static_cast<ptrdiff_t>(i1), v.begin() + end, less);
  return v0 + (x - static_cast<float>(i0)) * (v1 - v0);
}

float percentile_in_place(std::span<float> v, float p, size_t limit = SIZE_MAX) {
  if (v.empty()) return 0.0f;
  // The plain order where there is no NaN, which selects faster.
  if (std::none_of(v.begin(), v.end(), [](float f) { return std::isnan(f); }))
    return percentile_with(v, p, limit, std::less<float>());
  return percentile_with(v, p, limit, float_less);
}

// The index a selection for percentile p leaves in place.
size_t selected_index(size_t n, float p) {
  return n == 0 ? 0 : static_cast<size_t>(std::floor(std::clamp(p / 100.0f, 0.0f, 1.0f) * static_cast<float>(n - 1)));
}

float floor_density(float d) { return std::isnan(d) || d < 0.05f ? 0.05f : d; }

constexpr float neutral_fraction = 30.000002f;  // just above 30: the least coloured 30 % and its edge
constexpr float shared_chroma_limit = 0.29f;

template <class F>
std::vector<float> each(std::span<const Triple> values, F f) {
  std::vector<float> out;
  out.reserve(values.size());
  for (const Triple& t : values) out.push_back(f(t));
  return out;
}

Triple channel_medians(std::span<const Triple> values, std::span<const size_t> picked) {
  Triple m{};
  std::vector<float> column(picked.size());
  for (int c = 0; c < 3; ++c) {
    for (size_t i = 0; i < picked.size(); ++i) column[i] = values[picked[i]][c];
    m[c] = percentile_in_place(column, 50.0f);
  }
  return m;
}

struct Crossovers {
  Triple crossover{};
  float confidence = 0;
};

// A straight line through the two references that maps channel c onto G.
std::pair<float, float> line_onto_green(const NeutralBand& mid, const NeutralBand& upper, int c) {
  const float span = mid.median[c] - upper.median[c];
  if (std::fabs(span) < 1e-6f) return {1.0f, mid.median[1] - mid.median[c]};
  const float slope = (mid.median[1] - upper.median[1]) / span;
  return {slope, mid.median[1] - slope * mid.median[c]};
}

Crossovers solve_crossovers(std::span<const Triple> p) {
  const std::vector<float> yp = each(p, luma);
  const std::vector<float> cp = each(p, chroma);
  const auto mid = find_neutral_band(p, yp, cp, 0.4f, 0.6f, 0.55f);
  const auto upper = find_neutral_band(p, yp, cp, 0.72f, 0.92f, 0.55f);
  if (!mid || !upper) return {};
  const auto [slope_r, off_r] = line_onto_green(*mid, *upper, 0);
  const auto [slope_b, off_b] = line_onto_green(*mid, *upper, 2);
  const std::vector<float> cq = each(p, [&](const Triple& t) {
    return chroma({slope_r * t[0] + off_r, t[1], slope_b * t[2] + off_b});
  });
  const auto mid2 = find_neutral_band(p, yp, cq, 0.4f, 0.6f, shared_chroma_limit);
  const auto upper2 = find_neutral_band(p, yp, cq, 0.72f, 0.92f, shared_chroma_limit);
  if (!mid2 || !upper2) return {};

  const float ym = luma(mid2->median);
  const float yu = luma(upper2->median);
  float dev = 0;
  for (int c = 0; c < 3; ++c) dev = std::max(dev, std::fabs((mid2->median[c] - ym) - (upper2->median[c] - yu)));
  const float agreement = 1.0f - std::min(std::max(dev - 0.1f, 0.0f) / 0.2f, 1.0f);
  const float neutrality =
      std::min(std::max(1.0f - std::max(mid2->chroma, upper2->chroma) / shared_chroma_limit, 0.0f), 1.0f);
  const auto n = static_cast<float>(mid2->count);
  const float support = n / (64.0f + n);
  Crossovers out;
  out.confidence = std::clamp(agreement * neutrality * support, 0.0f, 1.0f);
  for (int c = 0; c < 3; ++c) {
    const float pc = std::clamp(mid2->median[c], 0.05f, 0.95f);
    out.crossover[c] = std::clamp(0.5f * out.confidence * (ym - pc) / (4.0f * pc * (1.0f - pc)), -0.25f, 0.25f);
  }
  return out;
}

// The cells whose spread measures the frame: the busy 16 x 16 blocks when
// at least 5 % of the blocks are busy, else the whole grid.
std::vector<float> selected_densities(const std::vector<float>& yd, uint32_t columns, uint32_t rows) {
  if (columns < 16 || rows < 16) return yd;
  const uint32_t bx = columns / 16, by = rows / 16;
  std::vector<float> busy_cells;
  size_t busy = 0;
  for (uint32_t j = 0; j < by; ++j)
    for (uint32_t i = 0; i < bx; ++i) {
      float quarter[4] = {0, 0, 0, 0};
      for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 16; ++c) quarter[(r / 8) * 2 + c / 8] += yd[size_t{j * 16 + r} * columns + i * 16 + c];
      const auto [lo, hi] = std::minmax_element(std::begin(quarter), std::end(quarter));
      if ((*hi - *lo) / 64.0f <= 0.05f) continue;
      ++busy;
      for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 16; ++c) busy_cells.push_back(yd[size_t{j * 16 + r} * columns + i * 16 + c]);
    }
  if (static_cast<float>(busy) < 0.05f * static_cast<float>(bx * by)) return yd;
  return busy_cells;
}

}  // namespace

float luma(const Triple& v) { return luma_r * v[0] + luma_g * v[1] + luma_b * v[2]; }

float chroma(const Triple& v) {
  const float ab = v[0] - v[1], ac = v[0] - v[2], bc = v[1] - v[2];
  return std::sqrt((ab * ab + ac * ac + bc * bc) / 3.0f);
}

float autolevels_percentile(std::span<const float> values, float p) {
  std::vector<float> copy(values.begin(), values.end());
  return percentile_in_place(copy, p);
}

uint32_t autolevels_cell_side(uint32_t width, uint32_t height) {
  const uint32_t longer = std::max(width, height);
  return std::max<uint32_t>((longer + 359) / 360, 2);
}

CellGrid autolevels_cell_grid(std::span<const uint16_t> rgb, uint32_t width, uint32_t height) {
  CellGrid grid;
  const uint32_t s = autolevels_cell_side(width, height);
  if (width < s || height < s || rgb.size() < size_t{width} * height * 3) return grid;
  grid.columns = width / s;
  grid.rows = height / s;
  grid.cells.resize(size_t{grid.columns} * grid.rows);
  // Every cell is its own median, so rows of cells run on the shared pool,
  // each chunk with a cell buffer of its own.
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, grid.rows), [&](const tbb::blocked_range<uint32_t>& rows) {
    std::vector<int16_t> cell(cell_buffer_values(s));
    for (uint32_t cy = rows.begin(); cy != rows.end(); ++cy)
      for (uint32_t cx = 0; cx < grid.columns; ++cx) {
        for (uint32_t y = 0; y < s; ++y) {
          const uint16_t* p = rgb.data() + ((size_t{cy} * s + y) * width + size_t{cx} * s) * 3;
          put_cell_run(p, s, cell.data(), s, size_t{y} * s);
        }
        grid.cells[size_t{cy} * grid.columns + cx] = cell_medians(cell.data(), s);
      }
  });
  return grid;
}

std::optional<NeutralBand> find_neutral_band(std::span<const Triple> values, std::span<const float> lumas,
                                             std::span<const float> chromas, float lo, float hi, float ceiling) {
  std::vector<size_t> in_band;
  std::vector<float> band_chroma;
  for (size_t i = 0; i < values.size(); ++i)
    if (lumas[i] >= lo && lumas[i] <= hi) {
      in_band.push_back(i);
      band_chroma.push_back(chromas[i]);
    }
  if (in_band.size() <= 31) return std::nullopt;
  std::vector<float> work = band_chroma;
  const float edge = percentile_in_place(work, neutral_fraction);
  std::vector<size_t> kept;
  std::vector<float> kept_chroma;
  for (size_t i = 0; i < in_band.size(); ++i)
    if (band_chroma[i] <= edge) {
      kept.push_back(in_band[i]);
      kept_chroma.push_back(band_chroma[i]);
    }
  if (kept.size() <= 31) return std::nullopt;
  NeutralBand band;
  band.chroma = percentile_in_place(kept_chroma, 50.0f);
  if (band.chroma > ceiling) return std::nullopt;
  band.count = kept.size();
  band.median = channel_medians(values, kept);
  return band;
}

std::optional<FrameAutoLevels> solve_frame_autolevels(const CellGrid& grid, const Triple& base) {
  // 1. Usable cells, in grid order.
  std::vector<size_t> usable;
  for (size_t i = 0; i < grid.cells.size(); ++i) {
    const Triple& v = grid.cells[i];
    if (std::all_of(v.begin(), v.end(), [](float x) { return x > 0.5f && x < cell_clip_level; })) usable.push_back(i);
  }
  if (usable.size() < min_usable_cells) return std::nullopt;
  const size_t n_cells = usable.size();

  // 2. Densities over the base; 3. their 99.5th percentiles.
  Triple b{};
  for (int c = 0; c < 3; ++c) b[c] = std::max(base[c], 1.0f);
  std::vector<Triple> d(n_cells);
  for (size_t i = 0; i < n_cells; ++i)
    for (int c = 0; c < 3; ++c) d[i][c] = std::max(std::log10(b[c] / std::max(grid.cells[usable[i]][c], 0.5f)), 0.0f);
  Triple dmax{};
  std::vector<float> work(n_cells);
  for (int c = 0; c < 3; ++c) {
    for (size_t i = 0; i < n_cells; ++i) work[i] = d[i][c];
    dmax[c] = floor_density(percentile_in_place(work, 99.5f));
  }

  // 4. Normalised densities; 5. the neutral dense area.
  std::vector<Triple> n(n_cells);
  for (size_t i = 0; i < n_cells; ++i)
    for (int c = 0; c < 3; ++c) n[i][c] = d[i][c] / dmax[c];
  const std::vector<float> y = each(n, luma);
  FrameAutoLevels out;
  // The neutral dense area: the least coloured cells between the 95th and
  // 99th luma percentiles; its medians are of the densities d.
  std::vector<float> sorted = y;
  const float p99 = percentile_in_place(sorted, 99.0f);
  const float p95 = percentile_in_place(sorted, 95.0f, selected_index(sorted.size(), 99.0f));
  const auto neutral = find_neutral_band(d, y, each(n, chroma), p95, p99, shared_chroma_limit);
  Triple black{};
  if (neutral) {
    out.shared = true;
    Triple dn = neutral->median;
    for (float& v : dn) v = floor_density(v);
    for (size_t i = 0; i < n_cells; ++i)
      work[i] = luma_r * d[i][0] / dn[0] + luma_g * d[i][1] / dn[1] + luma_b * d[i][2] / dn[2];
    const float q = std::max(percentile_in_place(work, 99.5f), 1.0f);
    const float k = q > 1.5f ? 1.5f : q;
    for (int c = 0; c < 3; ++c) black[c] = base[c] * std::pow(10.0f, -k * dn[c]);
  } else {
    for (int c = 0; c < 3; ++c) black[c] = base[c] * std::pow(10.0f, -dmax[c]);
  }
  // 6. Never at or above the base.
  for (int c = 0; c < 3; ++c) out.black[c] = std::clamp(black[c], 1.0f, base[c] - 1.0f);

  // 7. Values as the levels conversion normalises them.
  Triple log_range{};
  for (int c = 0; c < 3; ++c) log_range[c] = floor_density(std::log10(base[c] / out.black[c]));
  std::vector<Triple> p(n_cells);
  for (size_t i = 0; i < n_cells; ++i)
    for (int c = 0; c < 3; ++c) p[i][c] = 1.0f - d[i][c] / log_range[c];

  // 8. Crossovers.
  const Crossovers cross = solve_crossovers(p);
  out.crossover = cross.crossover;
  out.confidence = cross.confidence;

  // 9. Range and anchor over the whole grid, unusable cells at density 0.
  std::vector<float> yd(grid.cells.size(), 0.0f);
  for (size_t i = 0; i < n_cells; ++i) yd[usable[i]] = luma(d[i]);
  std::vector<float> selected = selected_densities(yd, grid.columns, grid.rows);
  const float p90 = percentile_in_place(selected, 90.0f);
  const float p10 = percentile_in_place(selected, 10.0f, selected_index(selected.size(), 90.0f));
  out.range = std::fabs(p90 - p10);
  const float yl = std::max(luma(log_range), 0.05f);
  for (float& v : selected) v = std::clamp(1.0f - v / yl, 0.0f, 1.0f);
  const float u95 = percentile_in_place(selected, 95.0f);
  const float u5 = percentile_in_place(selected, 5.0f, selected_index(selected.size(), 95.0f));
  double sum = 0;
  size_t within = 0;
  // Exact in double whatever the order the selections left.
  for (float v : selected)
    if (v >= u5 && v <= u95) {
      sum += v;
      ++within;
    }
  const float centre = (u5 + u95) / 2.0f;
  out.anchor = within == 0 ? centre : (centre + static_cast<float>(sum / static_cast<double>(within))) / 2.0f;
  return out;
}

}  // namespace ostrel::legacy
