#include "pipeline/scan_file/scan_writer_halve.h"

#include "pipeline/scan_file/scan_file.h"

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
  constexpr size_t HALF_COLUMN = size_t{HALF_TILE} * 3;  // one source column of the reduced rows
  // Rows first: 512 rows to 256, every sample of a row at once. The result is
  // kept column by column (source column x holds 256 reduced rows of R, G, B)
  // so that the second pass also runs over contiguous samples.
  std::vector<float> acc(ROW);
  std::vector<float> columns(size_t{TILE_SIZE} * HALF_COLUMN);
  for (size_t i = 0; i < HALF_TILE; ++i) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int k = 0; k < TAPS; ++k) {
      const float w = taps[i].w[static_cast<size_t>(k)];
      if (w == 0.0f) continue;
      const uint16_t* src = tile.data() + static_cast<size_t>(taps[i].first + k) * ROW;
      for (size_t s = 0; s < ROW; ++s) acc[s] += w * static_cast<float>(src[s]);
    }
    for (size_t x = 0; x < TILE_SIZE; ++x)
      for (size_t c = 0; c < 3; ++c) columns[x * HALF_COLUMN + i * 3 + c] = acc[x * 3 + c];
  }
  // Then columns: 512 source columns to 256.
  std::vector<uint16_t> out(size_t{HALF_TILE} * HALF_TILE * 3);
  std::vector<float> col(HALF_COLUMN);
  for (size_t i = 0; i < HALF_TILE; ++i) {
    std::fill(col.begin(), col.end(), 0.0f);
    for (int k = 0; k < TAPS; ++k) {
      const float w = taps[i].w[static_cast<size_t>(k)];
      if (w == 0.0f) continue;
      const float* src = columns.data() + static_cast<size_t>(taps[i].first + k) * HALF_COLUMN;
      for (size_t s = 0; s < HALF_COLUMN; ++s) col[s] += w * src[s];
    }
    for (size_t y = 0; y < HALF_TILE; ++y)
      for (size_t c = 0; c < 3; ++c) out[(y * HALF_TILE + i) * 3 + c] = to_u16(col[y * 3 + c]);
  }
  return out;
}

}  // namespace ostrel::pipeline
