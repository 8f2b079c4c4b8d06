#include "legacy/face_scoring.h"

#include "base/num.h"
#include "legacy/fixed_point.h"
#include "legacy/tables/k_face.h"
#include "legacy/tables/validation.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ostrel::legacy {
namespace {

constexpr int64_t levels = 4096;

// A box of image pixels, inclusive corners.
struct FaceBox {
  int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool empty() const { return x1 < x0 || y1 < y0; }
  int64_t width() const { return x1 - x0 + 1; }
  int64_t height() const { return y1 - y0 + 1; }
  FaceBox clipped(int64_t w, int64_t h) const {
    return {std::max<int64_t>(x0, 0), std::max<int64_t>(y0, 0), std::min(x1, w - 1), std::min(y1, h - 1)};
  }
};

struct Luma {
  std::span<const int64_t> v;
  int64_t w, h;
  int64_t at(int64_t x, int64_t y) const { return v[static_cast<size_t>(y * w + x)]; }
};

int64_t level_of(int64_t v) { return std::clamp<int64_t>(v, 0, levels - 1); }

int64_t low_16_bits(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v))); }

// A window of `side` cells around a position: trunc(side / 2), less one
// when the side is even, before it and trunc(side / 2) after it.
std::pair<int64_t, int64_t> window_around(int64_t pos, int64_t side) {
  const int64_t half = side / 2;
  return {pos - (half - (side % 2 == 0 ? 1 : 0)), pos + half};
}

// 4,096 counts of levels and their running sum (entry v + 1 holds the
// count of levels 0..v).
struct LevelHistogram {
  std::vector<int64_t> count = std::vector<int64_t>(levels, 0);
  std::vector<int64_t> running = std::vector<int64_t>(levels + 1, 0);
  void finish() {
    for (int64_t v = 0; v < levels; ++v)
      running[static_cast<size_t>(v + 1)] = running[static_cast<size_t>(v)] + count[static_cast<size_t>(v)];
  }
  int64_t between(int64_t lo, int64_t hi) const {  // levels lo..hi, both inclusive
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, levels - 1);
    return hi < lo ? 0 : running[static_cast<size_t>(hi + 1)] - running[static_cast<size_t>(lo)];
  }
  // The level from `from` on with the largest count smoothed over
  // +-half levels (the window's own length divides); a later level wins a tie.
  int64_t mode(int64_t from, int64_t half) const {
    int64_t best = 0, best_count = -1;
    for (int64_t v = std::max<int64_t>(from, 0); v < levels; ++v) {
      const int64_t lo = std::max<int64_t>(v - half, 0), hi = std::min<int64_t>(sat_add(v, half), levels - 1);
      const int64_t smoothed = between(lo, hi) / (hi - lo + 1);
      if (smoothed >= best_count) {
        best = v;
        best_count = smoothed;
      }
    }
    return best;
  }
};

// Step 1: the luma spread of the frame, from every second pixel of a grid
// centred on (cx, cy).
int64_t frame_spread(const Luma& luma, int64_t cx, int64_t cy, const KFaces& k) {
  const int64_t hy = (luma.h - 1) / 2, hx = (luma.w - 1) / 2;
  int64_t lo = k.spread_min_init, hi = 0;
  for (int64_t j = 0; j < hy; ++j) {
    const int64_t y = cy - hy + 2 * j;
    if (y < 0 || y >= luma.h) continue;
    for (int64_t i = 0; i < hx; ++i) {
      const int64_t x = cx - hx + 2 * i;
      if (x < 0 || x >= luma.w) continue;
      lo = std::min(lo, luma.at(x, y));
      hi = std::max(hi, luma.at(x, y));
    }
  }
  return trunc_to_i64(k.spread_scale * static_cast<double>(sat_add<int64_t>(sat_sub(hi, lo), 1)) * k.tolerance_scale);
}

// Step 3: the percentage of the box's pixels in a band of 2 * spread levels
// that starts near the box's mode.
int64_t peak_share(const Luma& luma, const FaceBox& box, int64_t spread, const KFaces& k) {
  LevelHistogram hist;
  for (int64_t y = box.y0; y <= box.y1; ++y)
    for (int64_t x = box.x0; x <= box.x1; ++x) ++hist.count[static_cast<size_t>(level_of(luma.at(x, y)))];
  hist.finish();
  const int64_t mode = hist.mode(0, k.smooth_half);
  int64_t lowest = 0;
  while (lowest < levels - 1 && hist.count[static_cast<size_t>(lowest)] == 0) ++lowest;
  if (hist.count[static_cast<size_t>(lowest)] == 0) lowest = 0;
  int64_t band_lo = mode, band_hi = mode;  // a spread below 1: the mode's own level
  if (spread >= 1) {
    // lo steps down from the mode at most spread - 1 times and stops on
    // reaching the lowest level.
    const int64_t walked = sat_sub(mode, spread - 1);
    const int64_t lo = lowest <= mode ? std::max(walked, lowest) : walked;
    band_lo = std::max<int64_t>(lo, 0);
    band_hi = std::min<int64_t>(sat_add(lo, sat_mul<int64_t>(2, spread)), levels - 1);
  }
  const int64_t pixels = box.width() * box.height();
  return 100 * hist.between(band_lo, band_hi) / pixels;
}

// Step 4: the mean over the box of each pixel's mean signed difference to
// its neighbours in the box, taken absolute.
int64_t texture(const Luma& luma, const FaceBox& box) {
  int64_t sum = 0;
  for (int64_t y = box.y0; y <= box.y1; ++y)
    for (int64_t x = box.x0; x <= box.x1; ++x) {
      const int64_t p = luma.at(x, y);
      int64_t diff = 0, n = 0;
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dx = -1; dx <= 1; ++dx) {
          const int64_t nx = x + dx, ny = y + dy;
          if ((dx == 0 && dy == 0) || nx < box.x0 || nx > box.x1 || ny < box.y0 || ny > box.y1) continue;
          diff += luma.at(nx, ny) - p;
          ++n;
        }
      if (n > 0) sum += std::abs(diff) / n;
    }
  return sum / (box.width() * box.height());
}

// Step 6, first part: the box resampled to n x n values.
std::vector<int64_t> resample(const Luma& luma, const FaceBox& box, int64_t n, const KFaces& k) {
  std::vector<int64_t> grid(static_cast<size_t>(n * n), 0);
  if (box.empty()) return grid;
  const int64_t bw = box.width(), bh = box.height();
  const auto fx = static_cast<float>(static_cast<double>(bw) / static_cast<double>(n));
  const auto fy = static_cast<float>(static_cast<double>(bh) / static_cast<double>(n));
  const auto sample = [](int64_t i, float f) { return trunc_to_i64(static_cast<double>(static_cast<float>(i) * f)); };
  if (fx <= 1.0f || fy <= 1.0f) {
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) {
        const int64_t x = std::clamp<int64_t>(sample(i, fx), 0, bw - 1);
        const int64_t y = std::clamp<int64_t>(sample(j, fy), 0, bh - 1);
        grid[static_cast<size_t>(j * n + i)] = luma.at(box.x0 + x, box.y0 + y);
      }
    return grid;
  }
  std::vector<int64_t> crop(static_cast<size_t>(bw * bh));
  for (int64_t y = 0; y < bh; ++y)
    for (int64_t x = 0; x < bw; ++x) crop[static_cast<size_t>(y * bw + x)] = luma.at(box.x0 + x, box.y0 + y);
  const std::vector<int64_t> sums = integral_image(crop, bw, bh);
  const auto s = [&](int64_t x, int64_t y) { return sums[static_cast<size_t>(y * (bw + 1) + x)]; };
  const int64_t side_x = trunc_to_i64(static_cast<double>(fx) - k.box_round);
  const int64_t side_y = trunc_to_i64(static_cast<double>(fy) - k.box_round);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      auto [x0, x1] = window_around(sample(i, fx), side_x);
      auto [y0, y1] = window_around(sample(j, fy), side_y);
      x0 = std::max<int64_t>(x0, 0), y0 = std::max<int64_t>(y0, 0);
      x1 = std::min(x1, bw - 1), y1 = std::min(y1, bh - 1);
      if (x1 < x0 || y1 < y0) continue;
      const int64_t sum = s(x1 + 1, y1 + 1) + s(x0, y0) - s(x1 + 1, y0) - s(x0, y1 + 1);
      grid[static_cast<size_t>(j * n + i)] = sum / ((x1 - x0 + 1) * (y1 - y0 + 1));
    }
  return grid;
}

// Step 6, the blur: a b x b box mean clipped to the grid.
std::vector<int64_t> blur(const std::vector<int64_t>& grid, int64_t n, int64_t b) {
  if (b == 1) return grid;
  std::vector<int64_t> out(grid.size());
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      const auto [x0, x1] = window_around(i, b);
      const auto [y0, y1] = window_around(j, b);
      int64_t sum = 0, cells = 0;
      for (int64_t y = std::max<int64_t>(y0, 0); y <= std::min(y1, n - 1); ++y)
        for (int64_t x = std::max<int64_t>(x0, 0); x <= std::min(x1, n - 1); ++x) {
          sum += grid[static_cast<size_t>(y * n + x)];
          ++cells;
        }
      out[static_cast<size_t>(j * n + i)] = cells == 0 ? 0 : sum / cells;
    }
  return out;
}

// A line's value as a level: the 32-bit truncation clamped to 0..4095; not
// finite or beyond the 64-bit range gives 0.
int64_t line_level(double v) {
  if (!std::isfinite(v) || std::fabs(v) >= 0x1p63) return 0;
  const auto low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v))));
  return std::clamp<int64_t>(low, 0, levels - 1);
}

// Step 6, the normalisation: the low tail, the mode and the high tail of
// the grid's levels mapped onto the three template levels.
void normalise(std::vector<int64_t>& grid, int64_t n, const KFaces& k) {
  LevelHistogram hist;
  for (const int64_t g : grid) ++hist.count[static_cast<size_t>(level_of(g))];
  hist.finish();
  const auto cells = static_cast<double>(n * n);
  int64_t floor = k.norm_floor;
  const int64_t below = hist.between(0, floor - 1);
  if (static_cast<double>(below) / cells * k.norm_floor_pct[0] > k.norm_floor_pct[1]) floor = 0;
  const int64_t mode = floor > levels - 1 ? 0 : hist.mode(floor, k.smooth_half);
  const int64_t tail = n * n / k.norm_tail_div;
  int64_t low = 0;
  for (int64_t v = 0; v < levels; ++v)
    if (hist.between(0, v) > tail) {
      low = v - (hist.between(0, v - 1) > 0 ? 1 : 0);
      break;
    }
  int64_t high = levels - 1;
  for (int64_t v = levels - 1; v >= 0; --v)
    if (hist.between(v, levels - 1) > tail) {
      high = v + (hist.between(v + 1, levels - 1) > 0 ? 1 : 0);
      break;
    }
  const auto [l0, l1, l2] = k.norm_levels;
  const auto d0 = static_cast<double>(l0), d1 = static_cast<double>(l1), d2 = static_cast<double>(l2);
  const auto slope_lo = static_cast<float>((d1 - d0) / static_cast<double>(mode - low));
  const auto offset_lo = static_cast<float>(d0 - static_cast<double>(slope_lo) * static_cast<double>(low));
  const auto slope_hi = static_cast<float>((d2 - d1) / static_cast<double>(high - mode));
  const auto offset_hi = static_cast<float>(d1 - static_cast<double>(slope_hi) * static_cast<double>(mode));
  for (int64_t& g : grid) {
    if (g < low) {
      g = l0;
    } else if (g > high) {
      g = l2;
    } else {
      const bool lower = g <= mode;
      const double slope = lower ? slope_lo : slope_hi, offset = lower ? offset_lo : offset_hi;
      g = line_level(slope * static_cast<double>(g) + offset);
    }
  }
}

// Step 6, the comparison: the smallest mean power distance to a template.
int64_t template_distance(const std::vector<int64_t>& grid, int64_t n, const std::vector<I64List>& templates,
                          const KFaces& k, int64_t best) {
  const auto cells = static_cast<size_t>(n * n);
  for (const I64List& t : templates) {
    double sum = 0.0;
    const size_t count = std::min(cells, t.size());
    for (size_t i = 0; i < count; ++i) {
      const double d = static_cast<double>(grid[i]) - static_cast<double>(t[i]);
      // Another exponent is taken of the difference's size: a negative
      // difference has no real power for most exponents.
      sum += k.pow == 2.0 ? d * d : std::pow(std::fabs(d), k.pow);
    }
    best = std::min(best, trunc_to_i64(sum / static_cast<double>(cells)));
  }
  return best;
}

// Steps 2 to 8 for one record; none when its box lies outside the image.
std::optional<int64_t> score_record(const SubjectRecord& r, const Luma& luma, int64_t spread,
                                    const LegacyTables& tables) {
  const KFaces& k = tables.constants.faces;
  const int64_t width = low_16_bits(int64_t{r.x1} - r.x0 + 1), height = low_16_bits(int64_t{r.y1} - r.y0 + 1);
  const bool small = width < k.small_size && height < k.small_size;
  const FaceBox box = FaceBox{r.x0, r.y0, r.x1, r.y1}.clipped(luma.w, luma.h);
  if (box.empty()) return std::nullopt;
  const int64_t peak = peak_share(luma, box, spread, k);
  const int64_t tex = texture(luma, box);
  if (peak >= k.peak_max || tex >= k.texture_max) return k.score_busy;
  if (peak < k.peak_min || tex < k.texture_min) return k.score_flat;

  const int64_t n = small ? k.reduced[1] : k.reduced[0];
  const auto& templates = small ? tables.templates_10 : tables.templates_20;
  int64_t best = k.dist_init;
  for (int64_t pass = 0; pass < k.passes; ++pass) {
    const int64_t dx = trunc_to_i64(static_cast<double>(width * pass) * k.inset);
    const int64_t dy = trunc_to_i64(static_cast<double>(height * pass) * k.inset);
    const FaceBox shrunk = FaceBox{sat_add<int64_t>(r.x0, dx), sat_add<int64_t>(r.y0, dy), sat_sub<int64_t>(r.x1, dx),
                                   sat_sub<int64_t>(r.y1, dy)}
                               .clipped(luma.w, luma.h);
    std::vector<int64_t> grid = blur(resample(luma, shrunk, n, k), n, small ? k.blur[1] : k.blur[0]);
    normalise(grid, n, k);
    best = template_distance(grid, n, templates, k, best);
  }
  if (small) best = trunc_to_i64(static_cast<double>(best) * k.small_scale);
  return score_from_distance(best, k);
}

}  // namespace

int64_t score_from_distance(int64_t best, const KFaces& k) {
  int64_t score = 0;
  if (best < 0) {
    score = k.score_min;
  } else if (best < k.dist_full) {
    score = k.score_full;
  } else if (best < k.dist_mid) {
    score = trunc_to_i64(k.ramp1[1] - static_cast<double>(best) * k.ramp1[0]);
  } else if (best >= k.dist_max) {
    score = k.score_min;
  } else {
    const double v = static_cast<double>(best) * k.ramp2[0] - k.ramp2[1];
    score = v < k.ramp2_floor ? k.score_min : trunc_to_i64(v);
  }
  return low_16_bits(score);
}

std::vector<int64_t> integral_image(std::span<const int64_t> values, int64_t a, int64_t r) {
  std::vector<int64_t> s(static_cast<size_t>((a + 1) * (r + 1)), 0);
  for (int64_t y = 0; y < r; ++y) {
    int64_t row = 0;
    for (int64_t x = 0; x < a; ++x) {
      row += values[static_cast<size_t>(y * a + x)];
      s[static_cast<size_t>((y + 1) * (a + 1) + x + 1)] = s[static_cast<size_t>(y * (a + 1) + x + 1)] + row;
    }
  }
  return s;
}

std::vector<SubjectRecord> score_faces(std::vector<SubjectRecord> records, const FaceFrame& frame,
                                       const LegacyTables& tables) {
  const KFaces& k = tables.constants.faces;
  const int64_t w = frame.w, h = frame.h;
  if (w <= 0 || h <= 0 || frame.luma.size() != static_cast<size_t>(w * h)) return records;
  const Luma image{frame.luma, w, h};
  const int64_t spread = frame_spread(image, frame.cx, frame.cy, k);
  for (SubjectRecord& r : records) {
    const std::optional<int64_t> score = score_record(r, image, spread, tables);
    if (!score) continue;
    r.score = static_cast<int32_t>(*score);
    if (*score == k.score_initial) break;
  }
  return records;
}

}  // namespace ostrel::legacy
