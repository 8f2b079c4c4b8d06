#include "pipeline/scan_writer_halve.h"

#include "pipeline/scan_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace ostrel::pipeline {

namespace {

constexpr int TAPS = 12;  // |j - 2i - 0.5| < 6: twelve source pixels per output pixel

struct Taps {
  int first = 0;                  // first source index
  std::array<float, TAPS> w{};    // weights of first .. first + TAPS - 1 (0 outside the tile)
};

// Output pixel i covers source pixels 2i and 2i + 1; its centre lies at
// source coordinate 2i + 0.5. Taps outside the tile are dropped and the rest
// renormalised, so a flat tile stays flat up to its edges.
const std::array<Taps, HALF_TILE>& taps_table() {
  static const std::array<Taps, HALF_TILE>& table = *[] {
    auto* t = new std::array<Taps, HALF_TILE>();
    for (int i = 0; i < static_cast<int>(HALF_TILE); ++i) {
      Taps& taps = (*t)[static_cast<size_t>(i)];
      taps.first = 2 * i - 5;
      double sum = 0;
      std::array<double, TAPS> w{};
      for (int k = 0; k < TAPS; ++k) {
        const int j = taps.first + k;
        if (j < 0 || j >= static_cast<int>(TILE_SIZE)) continue;
        w[static_cast<size_t>(k)] = lanczos3((j - 2.0 * i - 0.5) / 2.0);
        sum += w[static_cast<size_t>(k)];
      }
      for (int k = 0; k < TAPS; ++k) taps.w[static_cast<size_t>(k)] = static_cast<float>(w[static_cast<size_t>(k)] / sum);
    }
    return t;
  }();
  return table;
}

constexpr size_t ROW = size_t{TILE_SIZE} * 3;

uint16_t to_u16(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 65535.0f) return 65535;
  return static_cast<uint16_t>(v + 0.5f);
}

}  // namespace

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (std::abs(x) >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

Result<std::vector<uint16_t>> halve_tile(std::span<const uint16_t> tile) {
  if (tile.size() < TILE_SAMPLES)
    return fail_fmt("fir source: the tile holds {} samples, fewer than the {} of a whole tile", tile.size(),
                    TILE_SAMPLES);
  const auto& taps = taps_table();
  // Rows first: 512 rows to 256, every sample of a row at once.
  std::vector<float> rows(size_t{HALF_TILE} * ROW);
  for (size_t i = 0; i < HALF_TILE; ++i) {
    float* acc = rows.data() + i * ROW;
    for (int k = 0; k < TAPS; ++k) {
      const float w = taps[i].w[static_cast<size_t>(k)];
      if (w == 0.0f) continue;
      const uint16_t* src = tile.data() + static_cast<size_t>(taps[i].first + k) * ROW;
      for (size_t s = 0; s < ROW; ++s) acc[s] += w * static_cast<float>(src[s]);
    }
  }
  // Then columns: 512 pixels to 256 within each reduced row.
  std::vector<uint16_t> out(size_t{HALF_TILE} * HALF_TILE * 3);
  for (size_t y = 0; y < HALF_TILE; ++y) {
    const float* src = rows.data() + y * ROW;
    uint16_t* dst = out.data() + y * HALF_TILE * 3;
    for (size_t i = 0; i < HALF_TILE; ++i) {
      const Taps& t = taps[i];
      const int lo = std::max(t.first, 0);
      const int hi = std::min(t.first + TAPS, static_cast<int>(TILE_SIZE));
      float r = 0, g = 0, b = 0;
      for (int j = lo; j < hi; ++j) {
        const float w = t.w[static_cast<size_t>(j - t.first)];
        const float* p = src + static_cast<size_t>(j) * 3;
        r += w * p[0];
        g += w * p[1];
        b += w * p[2];
      }
      dst[i * 3] = to_u16(r);
      dst[i * 3 + 1] = to_u16(g);
      dst[i * 3 + 2] = to_u16(b);
    }
  }
  return out;
}

}  // namespace ostrel::pipeline
