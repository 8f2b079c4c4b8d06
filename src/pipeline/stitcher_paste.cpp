/*
 * Appends strips to the right end of a canvas held as a row of TILE_SIZE-wide float tiles. The
 * kind check comes first, then the row map and the blend weights are built, and the tiles are
 * filled from the start of the blend to the new right end. Canvas columns left of the blend stay
 * untouched, and only columns below the old width are read back.
 */
#include "pipeline/stitcher_paste.h"

#include "pipeline/scan_file.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace ostrel::pipeline {

namespace {

// Mirrors an index into [0, u): -1 -> 0, -2 -> 1, u -> u - 1, u + 1 -> u - 2.
int64_t mirror(int64_t i, int64_t u) {
  while (i < 0 || i >= u) i = i < 0 ? -i - 1 : 2 * u - i - 1;
  return i;
}

}  // namespace

float blend_infrared(float c, float s, float w) {
  if (c > 0.0f && s > 0.0f) return c * w + s * (1.0f - w);
  if (s > 0.0f) return s;
  if (c > 0.0f) return c;
  // Neither was read: keep the pixel marked, never 0 or -0.
  const float magnitude = w * std::fabs(c) + (1.0f - w) * std::fabs(s);
  // The test is negated so that a NaN magnitude also ends as UNREAD_MARK.
  if (!(magnitude > 1.1754944e-38f)) return UNREAD_MARK;
  return -magnitude;
}

Result<void> check_paste_kind(const RollCanvas& canvas, const cv::Mat& strip) {
  if (strip.type() != canvas.type || static_cast<uint64_t>(strip.rows) != canvas.rows)
    return fail_fmt("strips of different kinds cannot be stitched (type {} of {} rows onto type {} of {})",
                    strip.type(), strip.rows, canvas.type, canvas.rows);
  return {};
}

Result<void> paste_strip(RollCanvas& canvas, const cv::Mat& strip_in, int64_t overlap, int64_t shift) {
  OSTREL_TRY(check_paste_kind(canvas, strip_in));
  const cv::Mat strip = strip_in.isContinuous() ? strip_in : strip_in.clone();
  const int64_t v = static_cast<int64_t>(canvas.width), w = strip.cols, rows = strip.rows;
  const int64_t ch = strip.channels();
  const int64_t ov = std::min({std::max<int64_t>(overlap, 0), v, w});
  const int64_t start = v - ov;  // canvas column of the strip's column 0
  const int64_t z = v + w - ov;
  const int64_t half = ov / 2;
  // Blends at most 400 columns around the middle of the overlap: with v = 2000, w = 1000 and ov =
  // 600 the overlap starts at 1400, k is 1500 and y is 1900. Without overlap k and y both equal v
  // and no weight is computed.
  const int64_t k = std::max(v - ov, v - half < 200 ? 0 : v - half - 200);
  const int64_t y = std::min({k + 400, v, z});
  const float span = static_cast<float>(y - k);

  while (static_cast<int64_t>(canvas.tiles.size()) * TILE_SIZE < z)
    canvas.tiles.emplace_back(static_cast<int>(rows), static_cast<int>(TILE_SIZE), canvas.type);

  // Destination row r takes strip row source[r].
  const int64_t e = std::min<int64_t>(std::llabs(shift), rows - 1), u = rows - e;
  // Rows missing after the shift are mirrored: 5 rows with shift 2 take 2, 3, 4, 4, 3, and with
  // shift -2 take 1, 0, 0, 1, 2. The bound on e keeps u at 1 or more, without which mirror would
  // not end.
  std::vector<int64_t> source(static_cast<size_t>(rows));
  for (int64_t r = 0; r < rows; ++r) source[static_cast<size_t>(r)] = shift > 0 ? e + mirror(r, u) : mirror(r - e, u);

  std::vector<float> weight(static_cast<size_t>(std::max<int64_t>(y - k, 0)));
  for (int64_t j = 0; j < y - k; ++j) weight[static_cast<size_t>(j)] = 1.0f - static_cast<float>(j) / span;

  const bool infrared = ch == 4;
  for (int64_t t = k / TILE_SIZE; t * TILE_SIZE < z; ++t) {
    cv::Mat& tile = canvas.tiles[static_cast<size_t>(t)];
    const int64_t c0 = std::max<int64_t>(t * TILE_SIZE, k), c1 = std::min<int64_t>(t * TILE_SIZE + TILE_SIZE, z);
    if (c0 >= c1) continue;
    const int64_t b1 = std::min(c1, y);  // blended columns: [c0, b1)
    const int64_t tile_left = t * TILE_SIZE;
    for (int64_t r = 0; r < rows; ++r) {
      float* dst = tile.ptr<float>(static_cast<int>(r));
      const float* src = strip.ptr<float>(static_cast<int>(source[static_cast<size_t>(r)]));
      for (int64_t c = c0; c < b1; ++c) {
        const float wc = weight[static_cast<size_t>(c - k)];
        float* d = dst + (c - tile_left) * ch;
        const float* s = src + (c - start) * ch;
        for (int64_t q = 0; q < ch; ++q)
          d[q] = (infrared && q == 3) ? blend_infrared(d[q], s[q], wc) : d[q] * wc + s[q] * (1.0f - wc);
      }
      // From y on the strip replaces what the canvas held, columns 1900 to 1999 in the example
      // above, and fills the new ones.
      const int64_t from = std::max(c0, y);
      if (from < c1)
        std::memcpy(dst + (from - tile_left) * ch, src + (from - start) * ch,
                    static_cast<size_t>((c1 - from) * ch) * sizeof(float));
    }
  }
  canvas.width = static_cast<uint64_t>(z);
  return {};
}

}  // namespace ostrel::pipeline
