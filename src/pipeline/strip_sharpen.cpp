/*
 * Sharpens a float strip in place by unsharp masking in a gamma or log domain. sharpen_strip
 * builds a padded copy with three context columns a side, splits the rows into bands and lets
 * sharpen_rows work on them in parallel, each band blurring through blur_band and writing only its
 * own rows of the strip. Strips must come in order from left to right, because the state carries
 * the unsharpened last columns of one strip over to the next.
 */
#include "pipeline/strip_sharpen.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace ostrel::pipeline {

namespace {

constexpr float GAMMA_FORWARD = 0.45454544f;
constexpr float GAMMA_BACK = 2.2f;
constexpr float LOG_FLOOR_VALUE = 1.5259022e-05f;  // 1 / 65535
constexpr float LOG_FLOOR = -11.09034f;            // ln(1 / 65535)
// Half the width of the 7-tap kernel. blur_band spells out the 7 taps and the offsets -3 to 3, so
// its loops have to change along with this.
constexpr int CONTEXT = 3;

// One channel's value in the sharpening domain.
inline float to_domain(float v, bool gamma) {
  // Clamped because a negative base with a fractional exponent gives NaN, which the blur would
  // spread to the neighbours.
  if (gamma) return std::pow(v > 0.0f ? v : 0.0f, GAMMA_FORWARD);
  if (!(v > LOG_FLOOR_VALUE)) return LOG_FLOOR;  // also not a number
  return std::log(v);
}

inline float from_domain(float t, bool gamma) {
  if (gamma) return std::pow(t > 0.0f ? t : 0.0f, GAMMA_BACK);
  return std::exp(t);
}

}  // namespace

Result<std::span<const float>> float_tile_view(const cv::Mat& image) {
  if (image.depth() != CV_32F || !image.isContinuous())
    return fail_fmt("sharpen takes a continuous float tile, got type {}", image.type());
  return std::span<const float>(image.ptr<float>(), image.total() * static_cast<size_t>(image.channels()));
}

// Two passes, rows into scratch and then columns into out, with no renormalising: near the ends
// part of the kernel's weight is lost, which sharpen_rows undoes by dividing by the mask blurred
// the same way.
void blur_band(std::span<const float> plane, int rows, int cols, std::span<float> out, std::vector<float>& scratch) {
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  if (scratch.size() < n) scratch.resize(n);
  const auto& k = SHARPEN_KERNEL;
  // Across: taps beyond the row's ends count as 0.
  for (int y = 0; y < rows; ++y) {
    const float* in = plane.data() + static_cast<size_t>(y) * cols;
    float* h = scratch.data() + static_cast<size_t>(y) * cols;
    for (int x = 0; x < cols; ++x) {
      // The window is whole from here on, so the next loop takes over. With fewer than 7 columns
      // the break is never taken and this loop covers the full row.
      if (x >= CONTEXT && x + CONTEXT < cols) break;
      float s = 0.0f;
      for (int i = 0; i < 7; ++i) {
        const int xx = x + i - CONTEXT;
        if (xx >= 0 && xx < cols) s += k[i] * in[xx];
      }
      h[x] = s;
    }
    for (int x = CONTEXT; x + CONTEXT < cols; ++x) {
      h[x] = k[0] * in[x - 3] + k[1] * in[x - 2] + k[2] * in[x - 1] + k[3] * in[x] + k[4] * in[x + 1] +
             k[5] * in[x + 2] + k[6] * in[x + 3];
    }
    for (int x = std::max(CONTEXT, cols - CONTEXT); x < cols; ++x) {
      float s = 0.0f;
      for (int i = 0; i < 7; ++i) {
        const int xx = x + i - CONTEXT;
        if (xx >= 0 && xx < cols) s += k[i] * in[xx];
      }
      h[x] = s;
    }
  }
  // Down: rows beyond the plane count as 0.
  for (int y = 0; y < rows; ++y) {
    float* o = out.data() + static_cast<size_t>(y) * cols;
    std::fill(o, o + cols, 0.0f);
    for (int i = 0; i < 7; ++i) {
      const int yy = y + i - CONTEXT;
      if (yy < 0 || yy >= rows) continue;
      const float* h = scratch.data() + static_cast<size_t>(yy) * cols;
      const float w = k[i];
      for (int x = 0; x < cols; ++x) o[x] += w * h[x];
    }
  }
}

void sharpen_rows(const SharpenPadded& p, int b0, int b1) {
  // The context rows give the band's outer rows their full windows, so the result does not depend
  // on how the rows are split: a band of rows 64 to 127 reads 61 to 130.
  const int r0 = std::max(b0 - CONTEXT, 0);
  const int r1 = std::min(b1 + CONTEXT, p.rows);
  if (r0 >= r1 || p.cols <= 0) return;
  const int n = r1 - r0;
  const int cols = p.cols;
  const int ch = p.channels;
  const int sharpened = std::min(ch, 3);
  const size_t count = static_cast<size_t>(n) * cols;
  // Per worker thread, reused from band to band.
  thread_local std::vector<float> mask, mask_blur, t, blur, scratch;
  for (auto* v : {&mask, &mask_blur, &t, &blur}) v->resize(count);

  const float* src = p.source + static_cast<size_t>(r0) * cols * ch;
  for (size_t i = 0; i < count; ++i) {
    bool any = false;
    for (int c = 0; c < sharpened; ++c) any = any || src[i * ch + c] > 0.0f;
    mask[i] = any ? 1.0f : 0.0f;
  }
  blur_band(mask, n, cols, mask_blur, scratch);

  // Only the strip's own columns are written; the context columns serve
  // as neighbours and are dropped afterwards.
  const int x0 = std::min(CONTEXT, cols);
  // A strip of 512 columns is padded to 518, and columns 3 to 514 go to strip columns 0 to 511.
  const int x1 = std::max(x0, cols - CONTEXT);
  for (int c = 0; c < sharpened; ++c) {
    // Unmarked pixels enter as 0 and also have mask 0, so they add to neither blur.
    for (size_t i = 0; i < count; ++i) t[i] = mask[i] > 0.0f ? to_domain(src[i * ch + c], p.gamma_domain) : 0.0f;
    blur_band(t, n, cols, blur, scratch);
    const int target_cols = p.target_cols > 0 ? p.target_cols : cols;
    for (int y = b0; y < b1; ++y) {
      const size_t row = static_cast<size_t>(y - r0) * cols;
      float* dst = p.target + static_cast<size_t>(y) * target_cols * ch;
      for (int x = x0; x < x1; ++x) {
        const size_t i = row + x;
        const float m = mask_blur[i];
        if (mask[i] == 0.0f || !(m > 0.0f)) continue;
        const float v = src[i * ch + c];
        // In the log domain a channel below the floor, or NaN, keeps its value, since its t is
        // only the floor.
        if (!p.gamma_domain && !(v >= LOG_FLOOR_VALUE)) continue;
        // Dividing by m gives the mean over marked neighbours: blur 0.3 with m 0.6 is 0.5, so t =
        // 0.6 moves by SHARPEN_AMOUNT times 0.1. A flat area therefore stays flat right up to a
        // border.
        const float sharp = t[i] + SHARPEN_AMOUNT * (t[i] - blur[i] / m);
        dst[static_cast<size_t>(x - p.target_first) * ch + c] = from_domain(sharp, p.gamma_domain);
      }
    }
  }
}

// The cv::Mat shares its pixels with the caller's, so the caller's image changes too. `next` must
// still be unsharpened, as this strip's right edge is blurred against its first columns.
Result<cv::Mat> sharpen_strip(SharpenState& state, cv::Mat strip, const cv::Mat* next) {
  const std::span<const float> own = OSTREL_TRY(float_tile_view(strip));
  const int rows = strip.rows, width = strip.cols, ch = strip.channels();
  std::span<const float> right;
  if (next != nullptr && next->type() == strip.type() && next->rows == rows && next->cols >= CONTEXT)
    right = OSTREL_TRY(float_tile_view(*next));
  const int cols = width + 2 * CONTEXT;
  const size_t row_values = static_cast<size_t>(cols) * ch;
  const size_t context_values = static_cast<size_t>(CONTEXT) * ch;
  const size_t strip_row = static_cast<size_t>(width) * ch;
  try {
    // The padded copy is the read-only source; the results go straight
    // into the strip, which already holds the values of the pixels that
    // are left as they are.
    std::vector<float>& padded = state.source;
    padded.resize(static_cast<size_t>(rows) * row_values);
    // The stored context counts only when its size fits. After a strip narrower than 3 columns it
    // is too short, and the left side becomes zeros, which the mask leaves out.
    const bool left = state.left_context.size() == static_cast<size_t>(rows) * context_values;
    const size_t next_row = right.empty() ? 0 : static_cast<size_t>(next->cols) * ch;
    for (int y = 0; y < rows; ++y) {
      float* row = padded.data() + y * row_values;
      if (left) {
        std::memcpy(row, state.left_context.data() + y * context_values, context_values * sizeof(float));
      } else {
        std::fill_n(row, context_values, 0.0f);
      }
      std::memcpy(row + context_values, own.data() + y * strip_row, strip_row * sizeof(float));
      if (!right.empty()) {
        std::memcpy(row + context_values + strip_row, right.data() + y * next_row, context_values * sizeof(float));
      } else {
        std::fill_n(row + context_values + strip_row, context_values, 0.0f);
      }
    }
    // The next strip's left context: this strip's last columns as they are now.
    const int kept = std::min(width, CONTEXT);
    // Copied before the bands run, because `own` views the very pixels they overwrite.
    std::vector<float> context(static_cast<size_t>(rows) * kept * ch);
    for (int y = 0; y < rows; ++y) {
      std::memcpy(context.data() + static_cast<size_t>(y) * kept * ch,
                  own.data() + y * strip_row + static_cast<size_t>(width - kept) * ch,
                  static_cast<size_t>(kept) * ch * sizeof(float));
    }
    const SharpenPadded job{padded.data(), strip.ptr<float>(), rows, cols, ch, state.gamma_domain, width, CONTEXT};
    // Rounded up: bands of 64 rows would split 100 rows into 64 and 36.
    const int bands = (rows + SHARPEN_BAND_ROWS - 1) / SHARPEN_BAND_ROWS;
    tbb::parallel_for(tbb::blocked_range<int>(0, bands, 1), [&](const tbb::blocked_range<int>& r) {
      for (int b = r.begin(); b != r.end(); ++b)
        sharpen_rows(job, b * SHARPEN_BAND_ROWS, std::min(rows, (b + 1) * SHARPEN_BAND_ROWS));
    });
    state.left_context = std::move(context);
  } catch (const std::exception& e) {
    return fail_fmt("the strip could not be sharpened: {}", e.what());
  }
  return strip;
}

}  // namespace ostrel::pipeline
