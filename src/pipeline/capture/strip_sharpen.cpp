#include "pipeline/capture/strip_sharpen.h"

#include "base/vector_math.h"
#include "pipeline/capture/recycled_image.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

namespace ostrel::pipeline {

namespace {

constexpr float GAMMA_FORWARD = 0.45454544f;
constexpr float GAMMA_BACK = 2.2f;
constexpr float LOG_FLOOR_VALUE = 1.5259022e-05f;  // 1 / 65535
constexpr float LOG_FLOOR = -11.09034f;            // ln(1 / 65535)
constexpr int CONTEXT = 3;

// The strip as one padded image of rows × (width + 6) pixels: the left
// context, the strip and the right context side by side, each read where
// it lies. Results go to `target`, a rows × width image of the strip's
// layout; every sample of it is written.
struct PaddedStrip {
  const float* left = nullptr;   // rows × 3 pixels, or null: zeros
  const float* own = nullptr;    // rows × width pixels
  const float* right = nullptr;  // rows of `right_row` values, the context first; or null: zeros
  size_t right_row = 0;
  int rows = 0;
  int width = 0;
  int channels = 0;
  bool gamma_domain = false;
  float* target = nullptr;
};

// The band's buffers, per worker thread, reused from band to band.
struct BandBuffers {
  std::vector<float> planes, mask, mask_blur, blur, scratch, sharp;
};

BandBuffers& band_buffers() {
  thread_local BandBuffers buffers;
  return buffers;
}

// Channel c of padded row y, cols = width + 6 values.
template <int CH>  // the channel count, or 0: read at run time
[[gnu::always_inline]] inline void padded_channel_row(const PaddedStrip& p, int y, int c, float* out) {
  const int ch = CH > 0 ? CH : p.channels;
  const auto row = static_cast<size_t>(y);
  if (p.left != nullptr) {
    const float* l = p.left + row * CONTEXT * ch;
    for (int x = 0; x < CONTEXT; ++x) out[x] = l[x * ch + c];
  } else {
    std::fill_n(out, CONTEXT, 0.0f);
  }
  const float* o = p.own + row * static_cast<size_t>(p.width) * ch;
  float* mid = out + CONTEXT;
  for (int x = 0; x < p.width; ++x) mid[x] = o[x * ch + c];
  float* end = mid + p.width;
  if (p.right != nullptr) {
    const float* r = p.right + row * p.right_row;
    for (int x = 0; x < CONTEXT; ++x) end[x] = r[x * ch + c];
  } else {
    std::fill_n(end, CONTEXT, 0.0f);
  }
}

// The separable 7-tap blur of a rows × cols plane: across, then down;
// values beyond the plane count as 0. Only rows [out_first, out_last) are
// written to `out`, which holds those rows alone.
[[gnu::always_inline]] inline void blur_plane(const float* plane, int rows, int cols, int out_first, int out_last,
                                              float* out, std::vector<float>& scratch) {
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  if (scratch.size() < n) scratch.resize(n);
  const auto& k = SHARPEN_KERNEL;
  // Across: taps beyond the row's ends count as 0.
  for (int y = 0; y < rows; ++y) {
    const float* in = plane + static_cast<size_t>(y) * cols;
    float* h = scratch.data() + static_cast<size_t>(y) * cols;
    const auto edge = [&](int x) {
      float s = 0.0f;
      for (int i = 0; i < 7; ++i) {
        const int xx = x + i - CONTEXT;
        if (xx >= 0 && xx < cols) s += k[i] * in[xx];
      }
      h[x] = s;
    };
    for (int x = 0; x < std::min(CONTEXT, cols); ++x) edge(x);
    for (int x = CONTEXT; x + CONTEXT < cols; ++x) {
      h[x] = k[0] * in[x - 3] + k[1] * in[x - 2] + k[2] * in[x - 1] + k[3] * in[x] + k[4] * in[x + 1] +
             k[5] * in[x + 2] + k[6] * in[x + 3];
    }
    for (int x = std::max(CONTEXT, cols - CONTEXT); x < cols; ++x) edge(x);
  }
  // Down: rows beyond the plane count as 0. The taps are summed from the
  // top down, starting at 0, in one pass where all seven rows exist.
  for (int y = out_first; y < out_last; ++y) {
    float* o = out + static_cast<size_t>(y - out_first) * cols;
    const auto tap = [&](int i) { return scratch.data() + static_cast<size_t>(y + i - CONTEXT) * cols; };
    if (y >= CONTEXT && y + CONTEXT < rows) {
      const float *h0 = tap(0), *h1 = tap(1), *h2 = tap(2), *h3 = tap(3), *h4 = tap(4), *h5 = tap(5), *h6 = tap(6);
      for (int x = 0; x < cols; ++x) {
        o[x] = 0.0f + k[0] * h0[x] + k[1] * h1[x] + k[2] * h2[x] + k[3] * h3[x] + k[4] * h4[x] + k[5] * h5[x] +
               k[6] * h6[x];
      }
      continue;
    }
    std::fill(o, o + cols, 0.0f);
    for (int i = 0; i < 7; ++i) {
      const int yy = y + i - CONTEXT;
      if (yy < 0 || yy >= rows) continue;
      const float* h = tap(i);
      const float w = k[i];
      for (int x = 0; x < cols; ++x) o[x] += w * h[x];
    }
  }
}

// One channel of the band in the sharpening domain, in place: the
// logarithm (floored at 1/65535, where a not-a-number also goes) or the
// 1/2.2 power; pixels without a reading become 0.
[[gnu::always_inline]] inline void to_domain(std::span<float> plane, std::span<const float> mask, bool gamma) {
  if (gamma) {
    for (float& v : plane) v = v > 0.0f ? v : 0.0f;
    pow_span(plane, GAMMA_FORWARD, plane);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = mask[i] > 0.0f ? plane[i] : 0.0f;
    return;
  }
  // What is at or below the floor becomes 0, whose logarithm (-inf) no
  // value above the floor has, and is then set to the floor's.
  for (float& v : plane) v = v > LOG_FLOOR_VALUE ? v : 0.0f;
  log_span(plane, plane);
  for (size_t i = 0; i < plane.size(); ++i) {
    const float t = plane[i] == -std::numeric_limits<float>::infinity() ? LOG_FLOOR : plane[i];
    plane[i] = mask[i] > 0.0f ? t : 0.0f;
  }
}

// Values of a row back from the sharpening domain, in place.
void from_domain(std::span<float> row, bool gamma) {
  if (gamma) {
    for (float& t : row) t = t > 0.0f ? t : 0.0f;
    pow_span(row, GAMMA_BACK, row);
  } else {
    exp_span(row, row);
  }
}

// Sharpens rows [b0, b1) of the strip into the target, reading three rows
// of halo on each side.
template <int CH>
[[gnu::always_inline]] inline void sharpen_band_body(const PaddedStrip& p, int b0, int b1) {
  const int r0 = std::max(b0 - CONTEXT, 0);
  const int r1 = std::min(b1 + CONTEXT, p.rows);
  if (r0 >= r1 || b0 >= b1) return;
  const int ch = CH > 0 ? CH : p.channels;
  const int n = r1 - r0;
  const int cols = p.width + 2 * CONTEXT;
  const int sharpened = std::min(ch, 3);
  const size_t count = static_cast<size_t>(n) * cols;
  const size_t out_count = static_cast<size_t>(b1 - b0) * cols;
  const size_t strip_row = static_cast<size_t>(p.width) * ch;

  // The band's rows as they are: a pixel that is left alone keeps them.
  std::memcpy(p.target + static_cast<size_t>(b0) * strip_row, p.own + static_cast<size_t>(b0) * strip_row,
              static_cast<size_t>(b1 - b0) * strip_row * sizeof(float));

  BandBuffers& buf = band_buffers();
  buf.planes.resize(count * sharpened);
  buf.mask.resize(count);
  buf.mask_blur.resize(out_count);
  buf.blur.resize(out_count);
  buf.sharp.resize(static_cast<size_t>(p.width));
  for (int c = 0; c < sharpened; ++c)
    for (int y = r0; y < r1; ++y)
      padded_channel_row<CH>(p, y, c, buf.planes.data() + c * count + static_cast<size_t>(y - r0) * cols);

  // A pixel has a reading when any colour channel is above 0.
  float* mask = buf.mask.data();
  for (size_t i = 0; i < count; ++i) {
    bool any = false;
    for (int c = 0; c < sharpened; ++c) any = any || buf.planes[c * count + i] > 0.0f;
    mask[i] = any ? 1.0f : 0.0f;
  }
  blur_plane(mask, n, cols, b0 - r0, b1 - r0, buf.mask_blur.data(), buf.scratch);

  for (int c = 0; c < sharpened; ++c) {
    const std::span<float> t(buf.planes.data() + c * count, count);
    to_domain(t, buf.mask, p.gamma_domain);
    blur_plane(t.data(), n, cols, b0 - r0, b1 - r0, buf.blur.data(), buf.scratch);
    for (int y = b0; y < b1; ++y) {
      const size_t row = static_cast<size_t>(y - r0) * cols + CONTEXT;
      const size_t out_row = static_cast<size_t>(y - b0) * cols + CONTEXT;
      // The whole row is taken back at once; the pixels that keep their
      // value are skipped when it is written.
      float* sharp = buf.sharp.data();
      for (int x = 0; x < p.width; ++x) {
        const float v = t[row + x];
        sharp[x] = v + SHARPEN_AMOUNT * (v - buf.blur[out_row + x] / buf.mask_blur[out_row + x]);
      }
      from_domain(buf.sharp, p.gamma_domain);
      float* dst = p.target + static_cast<size_t>(y) * strip_row + c;
      for (int x = 0; x < p.width; ++x) {
        if (mask[row + x] == 0.0f || !(buf.mask_blur[out_row + x] > 0.0f)) continue;
        if (!p.gamma_domain && !(dst[x * ch] >= LOG_FLOOR_VALUE)) continue;
        // Within SHARPEN_LIMIT of the value as it was (the target still
        // holds it).
        const float was = dst[x * ch];
        dst[x * ch] = std::clamp(sharp[x], was * (1.0f / SHARPEN_LIMIT), was * SHARPEN_LIMIT);
      }
    }
  }
}

// The band's work compiled twice: for AVX2 where the processor has it, and
// for the baseline. Both compute the same values (no fused multiply-add).
template <int CH>
[[gnu::target("avx2")]] void sharpen_band_avx2(const PaddedStrip& p, int b0, int b1) {
  sharpen_band_body<CH>(p, b0, b1);
}

template <int CH>
void sharpen_band_plain(const PaddedStrip& p, int b0, int b1) {
  sharpen_band_body<CH>(p, b0, b1);
}

using SharpenBand = void (*)(const PaddedStrip&, int, int);

SharpenBand sharpen_band_for(int channels) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  switch (channels) {
    case 1: return avx2 ? sharpen_band_avx2<1> : sharpen_band_plain<1>;
    case 3: return avx2 ? sharpen_band_avx2<3> : sharpen_band_plain<3>;
    case 4: return avx2 ? sharpen_band_avx2<4> : sharpen_band_plain<4>;
    default: return avx2 ? sharpen_band_avx2<0> : sharpen_band_plain<0>;
  }
}

}  // namespace

Result<std::span<const float>> float_tile_view(const cv::Mat& image) {
  if (image.depth() != CV_32F || !image.isContinuous())
    return fail_fmt("sharpen takes a continuous float tile, got type {}", image.type());
  return std::span<const float>(image.ptr<float>(), image.total() * static_cast<size_t>(image.channels()));
}

Result<cv::Mat> sharpen_strip(SharpenState& state, cv::Mat strip, const cv::Mat* next) {
  const std::span<const float> own = OSTREL_TRY(float_tile_view(strip));
  const int rows = strip.rows, width = strip.cols, ch = strip.channels();
  std::span<const float> right;
  if (next != nullptr && next->type() == strip.type() && next->rows == rows && next->cols >= CONTEXT)
    right = OSTREL_TRY(float_tile_view(*next));
  const size_t context_values = static_cast<size_t>(CONTEXT) * ch;
  const size_t strip_row = static_cast<size_t>(width) * ch;
  try {
    cv::Mat out = recycled_image(rows, width, strip.type());
    const bool left = state.left_context.size() == static_cast<size_t>(rows) * context_values;
    // The next strip's left context: this strip's last columns as they are now.
    const int kept = std::min(width, CONTEXT);
    std::vector<float> context(static_cast<size_t>(rows) * kept * ch);
    for (int y = 0; y < rows; ++y) {
      std::memcpy(context.data() + static_cast<size_t>(y) * kept * ch,
                  own.data() + y * strip_row + static_cast<size_t>(width - kept) * ch,
                  static_cast<size_t>(kept) * ch * sizeof(float));
    }
    PaddedStrip job;
    job.left = left ? state.left_context.data() : nullptr;
    job.own = own.data();
    job.right = right.empty() ? nullptr : right.data();
    job.right_row = right.empty() ? 0 : static_cast<size_t>(next->cols) * ch;
    job.rows = rows;
    job.width = width;
    job.channels = ch;
    job.gamma_domain = state.gamma_domain;
    job.target = out.ptr<float>();
    const SharpenBand band = sharpen_band_for(ch);
    const int bands = (rows + SHARPEN_BAND_ROWS - 1) / SHARPEN_BAND_ROWS;
    tbb::parallel_for(tbb::blocked_range<int>(0, bands, 1), [&](const tbb::blocked_range<int>& r) {
      for (int b = r.begin(); b != r.end(); ++b)
        band(job, b * SHARPEN_BAND_ROWS, std::min(rows, (b + 1) * SHARPEN_BAND_ROWS));
    });
    state.left_context = std::move(context);
    return out;
  } catch (const std::exception& e) {
    return fail_fmt("the strip could not be sharpened: {}", e.what());
  }
}

}  // namespace ostrel::pipeline
