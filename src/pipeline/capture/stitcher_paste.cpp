/*
 * Extends a tiled canvas to the right with a new strip, mixing the two where they overlap.
 * paste_strip works out the column ranges, adds tiles, and fills row and weight tables that the
 * parallel loop then only reads. Canvas columns before the fade stay as they are, and those from
 * its end onwards come from the strip. The canvas width is updated last, since the ranges derive
 * from the old one.
 */
#include "pipeline/capture/stitcher_paste.h"

#include "pipeline/capture/recycled_image.h"
#include "pipeline/scan_file/scan_file.h"

#include <opencv2/core.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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

// A positive value counts as read; when just one side is read, it is taken whole, whatever the
// weight. With neither read, c = -0.2, s = -0.4 and w = 0.75 give 0.15 + 0.1, returned as -0.25.
float blend_infrared(float c, float s, float w) {
  if (c > 0.0f && s > 0.0f) return c * w + s * (1.0f - w);
  if (s > 0.0f) return s;
  if (c > 0.0f) return c;
  // Neither was read: keep the pixel marked, never 0 or -0.
  const float magnitude = w * std::fabs(c) + (1.0f - w) * std::fabs(s);
  // The negated comparison sends a NaN magnitude to the mark as well.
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
  // The clamp keeps start and the added width w - ov from going negative; on an empty canvas it
  // gives 0 and the strip is simply copied.
  const int64_t ov = std::min({std::max<int64_t>(overlap, 0), v, w});
  const int64_t start = v - ov;  // canvas column of the strip's column 0
  const int64_t z = v + w - ov;
  const int64_t half = ov / 2;
  // The fade is centred on the overlap and at most 400 columns long. With v = 1000, w = 600 and ov
  // = 500, k is 550 and y is 950; with ov = 100 it shrinks to the whole overlap, 900 to 999.
  const int64_t k = std::max(v - ov, v - half < 200 ? 0 : v - half - 200);
  const int64_t y = std::min({k + 400, v, z});
  // Without an overlap span is 0, but the loop that divides by it then runs zero times.
  const float span = static_cast<float>(y - k);

  while (static_cast<int64_t>(canvas.tiles.size()) * TILE_SIZE < z)
    canvas.tiles.push_back(recycled_image(static_cast<int>(rows), static_cast<int>(TILE_SIZE), canvas.type));

  // Destination row r takes strip row source[r].
  const int64_t e = std::min<int64_t>(std::llabs(shift), rows - 1), u = rows - e;
  // e stops at rows - 1, so u is at least 1; with u at 0 mirror would loop forever.
  std::vector<int64_t> source(static_cast<size_t>(rows));
  for (int64_t r = 0; r < rows; ++r) source[static_cast<size_t>(r)] = shift > 0 ? e + mirror(r, u) : mirror(r - e, u);

  // The weights of the canvas and of the strip for every sample of a blended
  // row, so that the blend runs over the row's samples in one plain loop.
  const int64_t blended = std::max<int64_t>(y - k, 0);
  std::vector<float> weight(static_cast<size_t>(blended)), canvas_weight(static_cast<size_t>(blended * ch)),
      strip_weight(static_cast<size_t>(blended * ch));
  for (int64_t j = 0; j < blended; ++j) {
    const float wc = 1.0f - static_cast<float>(j) / span;
    weight[static_cast<size_t>(j)] = wc;
    for (int64_t q = 0; q < ch; ++q) {
      canvas_weight[static_cast<size_t>(j * ch + q)] = wc;
      strip_weight[static_cast<size_t>(j * ch + q)] = 1.0f - wc;
    }
  }

  struct TileSpan {
    cv::Mat* tile;
    int64_t left, c0, b1, c1;  // blended columns [c0, b1), copied [max(c0, y), c1)
  };
  std::vector<TileSpan> spans;
  // In the first example above, with 512-column tiles, tile 1 blends 550 to 949 and copies 950 to
  // 1023; tile 2 has b1 = 950 below its c0 of 1024, so it only copies.
  for (int64_t t = k / TILE_SIZE; t * TILE_SIZE < z; ++t) {
    const int64_t c0 = std::max<int64_t>(t * TILE_SIZE, k), c1 = std::min<int64_t>(t * TILE_SIZE + TILE_SIZE, z);
    if (c0 >= c1) continue;
    spans.push_back({&canvas.tiles[static_cast<size_t>(t)], t * TILE_SIZE, c0, std::min(c1, y), c1});
  }

  const bool infrared = ch == 4;
  tbb::parallel_for(tbb::blocked_range<int64_t>(0, rows, 32), [&](const tbb::blocked_range<int64_t>& band) {
    std::vector<float> infrared_row(infrared ? static_cast<size_t>(blended) : 0);
    for (int64_t r = band.begin(); r != band.end(); ++r) {
      const float* src = strip.ptr<float>(static_cast<int>(source[static_cast<size_t>(r)]));
      for (const TileSpan& sp : spans) {
        float* dst = sp.tile->ptr<float>(static_cast<int>(r));
        if (sp.c0 < sp.b1) {
          float* d = dst + (sp.c0 - sp.left) * ch;
          const float* s = src + (sp.c0 - start) * ch;
          const int64_t n = (sp.b1 - sp.c0) * ch;
          const float* cw = canvas_weight.data() + (sp.c0 - k) * ch;
          const float* sw = strip_weight.data() + (sp.c0 - k) * ch;
          // The infrared results are set aside first, because the plain loop below overwrites the
          // fourth samples that blend_infrared needs.
          if (infrared) {
            const float* w = weight.data() + (sp.c0 - k);
            for (int64_t j = 0; j < n / 4; ++j)
              infrared_row[static_cast<size_t>(j)] = blend_infrared(d[j * 4 + 3], s[j * 4 + 3], w[j]);
          }
          for (int64_t i = 0; i < n; ++i) d[i] = d[i] * cw[i] + s[i] * sw[i];
          if (infrared)
            for (int64_t j = 0; j < n / 4; ++j) d[j * 4 + 3] = infrared_row[static_cast<size_t>(j)];
        }
        const int64_t from = std::max(sp.c0, y);
        if (from < sp.c1)
          std::memcpy(dst + (from - sp.left) * ch, src + (from - start) * ch,
                      static_cast<size_t>((sp.c1 - from) * ch) * sizeof(float));
      }
    }
  });
  canvas.width = static_cast<uint64_t>(z);
  return {};
}

}  // namespace ostrel::pipeline
