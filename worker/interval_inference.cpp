#include "worker/interval_inference.h"

#include "worker/forward_pass.h"
#include "worker/heatmap_bytes.h"
#include "worker/lint_stream_state.h"
#include "worker/parallel_steps.h"
#include "worker/patch_blending.h"
#include "worker/patch_tiling.h"
#include "worker/worker_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel::worker {
namespace {

using Clock = std::chrono::steady_clock;

double interval_ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Columns handled together by the loops that turn column-major bytes into
// rows and back, so that both sides are read and written in runs.
constexpr size_t column_block = 64;
// Rows of the byte planes a task of the pool fills.
constexpr size_t plane_row_run = 16;
// Rows of a patch a task of the pool converts.
constexpr size_t patch_row_run = 64;

// body(first, n) for the blocks of column_block columns of [0, count), on
// the pool.
void for_column_blocks(size_t count, const std::function<void(size_t, size_t)>& body) {
  parallel_each((count + column_block - 1) / column_block, [&](size_t b) {
    const size_t first = b * column_block;
    body(first, std::min(count, first + column_block) - first);
  });
}

// Makes the model's columns [x, x + count) exist, the new ones all zero.
void make_columns(ModelHeatmap& model, uint64_t x, uint64_t count, size_t rows) {
  if (model.columns.size() < x + count) model.columns.resize(x + count);
  for_column_blocks(count, [&](size_t k0, size_t n) {
    for (size_t k = k0; k < k0 + n; ++k) {
      std::vector<uint8_t>& column = model.columns[x + k];
      if (column.empty()) column.assign(rows, 0);
    }
  });
}

// Merges columns [skip, skip + count) of a (height, image width) map into
// the model's heat map from scan column `x`, keeping the larger byte.
void merge_map(ModelHeatmap& model, const FloatArray& map, size_t skip, uint64_t x, uint64_t count, size_t rows) {
  make_columns(model, x, count, rows);
  const size_t width = map.dim(1);
  for_column_blocks(count, [&](size_t k0, size_t n) {
    std::array<uint8_t*, column_block> stored{};
    for (size_t k = 0; k < n; ++k) stored[k] = model.columns[x + k0 + k].data();
    for (size_t r = 0; r < rows; ++r) {
      const float* src = map.data.data() + r * width + skip + k0;
      for (size_t k = 0; k < n; ++k) stored[k][r] = std::max(stored[k][r], probability_byte(src[k]));
    }
  });
}

// Grows `v` to at least `n` elements; what it held is not kept.
template <class Vector>
void reserve_scratch(Vector& v, size_t n) {
  if (v.size() >= n) return;
  Vector().swap(v);
  v.resize(n);
}

// acc[j] += src[j] x w[j] and wsum[j] += w[j] for j in [0, n): one patch
// row's share of a blended row, four floats at a time where SSE2 is at
// hand (the same products and sums, rounded alike).
void accumulate_row(float* acc, float* wsum, const float* src, const float* w, size_t n) {
  size_t j = 0;
#if defined(__SSE2__)
  for (; j + 4 <= n; j += 4) {
    const __m128 weights = _mm_loadu_ps(w + j);
    _mm_storeu_ps(acc + j, _mm_add_ps(_mm_loadu_ps(acc + j), _mm_mul_ps(_mm_loadu_ps(src + j), weights)));
    _mm_storeu_ps(wsum + j, _mm_add_ps(_mm_loadu_ps(wsum + j), weights));
  }
#endif
  for (; j < n; ++j) {
    acc[j] += src[j] * w[j];
    wsum[j] += w[j];
  }
}

// dst[j] = src[j] / 255 for j in [0, n), as the image's floats are made.
void bytes_to_floats(const uint8_t* src, float* dst, size_t n) {
  size_t j = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128 scale = _mm_set1_ps(255.0f);
  for (; j + 16 <= n; j += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
    const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
    const __m128i words[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                              _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
    for (size_t q = 0; q < 4; ++q) _mm_storeu_ps(dst + j + 4 * q, _mm_div_ps(_mm_cvtepi32_ps(words[q]), scale));
  }
#endif
  for (; j < n; ++j) dst[j] = static_cast<float>(src[j]) / 255.0f;
}

// dst[i] = max(dst[i], src[i]) for i in [0, n).
void max_into(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_max_epu8(d, v));
  }
#endif
  for (; i < n; ++i) dst[i] = std::max(dst[i], src[i]);
}

// dst[2i] and dst[2i + 1] = their max with src[i], for i in [0, n): a
// column of cells brought back to full resolution as it is merged.
void max_into_doubled(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i* out = reinterpret_cast<__m128i*>(dst + 2 * i);
    _mm_storeu_si128(out, _mm_max_epu8(_mm_loadu_si128(out), _mm_unpacklo_epi8(v, v)));
    _mm_storeu_si128(out + 1, _mm_max_epu8(_mm_loadu_si128(out + 1), _mm_unpackhi_epi8(v, v)));
  }
#endif
  for (; i < n; ++i) {
    dst[2 * i] = std::max(dst[2 * i], src[i]);
    dst[2 * i + 1] = std::max(dst[2 * i + 1], src[i]);
  }
}

// The tiled image: its size, and the patch starts along each axis.
struct Tiling {
  size_t rows = 0, columns = 0;
  std::vector<uint64_t> ys, xs;
  [[nodiscard]] size_t patches() const { return ys.size() * xs.size(); }
};

// Copies row r of the buffered columns [first, first + width) into `out`,
// width RGB pixels.
void gather_row(std::span<const FramePiece> pieces, uint64_t first, size_t r, uint8_t* out) {
  for (const FramePiece& piece : pieces) {
    const BufferedFrame& frame = *piece.frame;
    std::memcpy(out + (piece.begin - first) * 3, frame.bytes.data() + (r * frame.width + (piece.begin - frame.x)) * 3,
                (piece.end - piece.begin) * 3);
  }
}

// Fills the scratch planes with the tiled image's bytes: the buffered
// columns as they are, or each byte the largest of its 2x2 block at half
// resolution (the largest byte is the largest of their floats).
void fill_planes(const LintStreamState& state, uint64_t first, uint64_t width, const Tiling& tiling, uint8_t* planes) {
  const std::vector<FramePiece> pieces = frame_pieces(state, first, width);
  const size_t rows = tiling.rows, columns = tiling.columns, plane = rows * columns;
  const bool half = state.config.half_res;
  parallel_each((rows + plane_row_run - 1) / plane_row_run, [&](size_t b) {
    std::vector<uint8_t> top(width * 3), bottom(half ? width * 3 : 0);
    for (size_t r = b * plane_row_run; r < std::min(rows, (b + 1) * plane_row_run); ++r) {
      uint8_t* red = planes + r * columns;
      if (!half) {
        gather_row(pieces, first, r, top.data());
        for (size_t k = 0; k < columns; ++k) {
          red[k] = top[3 * k];
          red[plane + k] = top[3 * k + 1];
          red[2 * plane + k] = top[3 * k + 2];
        }
        continue;
      }
      gather_row(pieces, first, 2 * r, top.data());
      gather_row(pieces, first, 2 * r + 1, bottom.data());
      max_into(top.data(), bottom.data(), top.size());
      for (size_t c = 0; c < 3; ++c) {
        uint8_t* dst = red + c * plane;
        for (size_t j = 0; j < columns; ++j) dst[j] = std::max(top[6 * j + c], top[6 * j + 3 + c]);
      }
    }
  });
}

// Cuts patches [first, first + count) of the tiling from the planes into
// `batch`, (count, 3, P, P) floats.
void fill_batch(const uint8_t* planes, const Tiling& tiling, size_t patch, size_t first, size_t count, float* batch) {
  const size_t plane = tiling.rows * tiling.columns;
  const size_t runs = (patch + patch_row_run - 1) / patch_row_run;
  parallel_each(count * 3 * runs, [&](size_t task) {
    const size_t run = task % runs, c = task / runs % 3, b = task / runs / 3;
    const size_t k = first + b;
    const uint64_t y = tiling.ys[k / tiling.xs.size()], x = tiling.xs[k % tiling.xs.size()];
    for (size_t i = run * patch_row_run; i < std::min(patch, (run + 1) * patch_row_run); ++i) {
      const uint8_t* src = planes + c * plane + (y + i) * tiling.columns + x;
      float* dst = batch + ((b * 3 + c) * patch + i) * patch;
      bytes_to_floats(src, dst, patch);
    }
  });
}

// Blends the model's maps of every patch row by row, rounds each pixel to
// its byte and merges the bytes of scan columns [from, from + count)
// (image columns from skip) into the model's heat map. A pixel's sums run
// over its patches in ascending order, as blend_patches takes them.
void blend_into_heatmap(const LintStreamState& state, const Tiling& tiling, const float* outputs,
                        std::span<const float> w2, ModelHeatmap& model, size_t skip, uint64_t from, uint64_t count) {
  const size_t p = state.config.patch_size;
  const size_t rows = tiling.rows, columns = tiling.columns, height = state.height;
  const bool half = state.config.half_res;
  make_columns(model, from, count, height);
  const size_t threads = pool_threads();
  const size_t band = std::max<size_t>(1, (rows + 8 * threads - 1) / (8 * threads));
  parallel_each((rows + band - 1) / band, [&](size_t b) {
    const size_t r0 = b * band, r1 = std::min(rows, r0 + band);
    std::vector<float> acc(columns), wsum(columns);
    // The band's bytes column by column, so that each heat-map column
    // takes its run of rows in one piece.
    const size_t band_rows = r1 - r0;
    std::vector<uint8_t> bytes(band_rows * columns);
    for (size_t r = r0; r < r1; ++r) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      std::fill(wsum.begin(), wsum.end(), 0.0f);
      for (size_t yi = 0; yi < tiling.ys.size() && tiling.ys[yi] <= r; ++yi) {
        const size_t i = r - tiling.ys[yi];
        if (i >= p) continue;
        const float* weights = w2.data() + i * p;
        for (size_t xi = 0; xi < tiling.xs.size(); ++xi) {
          const size_t k = yi * tiling.xs.size() + xi;
          accumulate_row(acc.data() + tiling.xs[xi], wsum.data() + tiling.xs[xi], outputs + (k * p + i) * p, weights,
                         p);
        }
      }
      for (size_t col = 0; col < columns; ++col)
        bytes[col * band_rows + (r - r0)] = probability_byte_fast(acc[col] * blend_normaliser(wsum[col]));
    }
    // At half resolution every cell covers two rows and two columns, and an
    // odd last row or column repeats the one before it.
    for (uint64_t k = 0; k < count; ++k) {
      const size_t image_column = skip + k;
      const size_t tiled_column = half ? std::min(image_column / 2, columns - 1) : image_column;
      const uint8_t* cells = bytes.data() + tiled_column * band_rows;
      uint8_t* column = model.columns[from + k].data();
      if (!half) {
        max_into(column + r0, cells, band_rows);
        continue;
      }
      max_into_doubled(column + 2 * r0, cells, band_rows);
      if (r1 == rows && height > 2 * rows) column[height - 1] = std::max(column[height - 1], cells[band_rows - 1]);
    }
  });
}

}  // namespace

Result<void> infer_interval_plain(LintStreamState& state, uint64_t from, uint64_t to, uint64_t image_first,
                                  uint64_t image_width) {
  const FloatArray image = interval_image(state, image_first, image_width);
  PreparedPatches prepared = OSTREL_TRY(std::move(prepare_patches(image, state.config)).context("prepare_patches"));
  for (ModelHeatmap& model : state.models) {
    auto maps = forward_prepared(*model.model.backend, prepared, state.config);
    if (!maps.ok()) return fail(std::move(maps).error().context(fmt::format("inference ({})", model.model.name)));
    if (maps->empty()) return fail_fmt("no heatmap for {}", model.model.name);
    merge_map(model, maps->front(), from - image_first, from, to - from, state.height);
  }
  return {};
}

Result<void> infer_interval(LintStreamState& state, uint64_t from, uint64_t to, uint64_t image_first,
                            uint64_t image_width) {
  const LinterConfig& config = state.config;
  const auto start = Clock::now();
  const bool half = config.half_res;
  const size_t p = config.patch_size;
  Tiling tiling;
  tiling.rows = half ? state.height / 2 : state.height;
  tiling.columns = half ? image_width / 2 : image_width;
  const uint64_t stride =
      OSTREL_TRY(std::move(tiling_stride(config, tiling.rows, tiling.columns)).context("prepare_patches"));
  tiling.ys = patch_starts(tiling.rows, p, stride);
  tiling.xs = patch_starts(tiling.columns, p, stride);
  const size_t n = tiling.patches();
  IntervalScratch& scratch = state.scratch;
  reserve_scratch(scratch.planes, 3 * tiling.rows * tiling.columns);
  fill_planes(state, image_first, image_width, tiling, scratch.planes.data());
  write_worker_line(fmt::format("[prepare_patches] extract={:.1f}ms  patches={}  half_res={}", interval_ms_since(start),
                                n, half ? "true" : "false"));

  reserve_scratch(scratch.outputs, n * p * p);
  const std::vector<float> w2 = blend_weights_2d(config);
  for (ModelHeatmap& model : state.models) {
    const auto t0 = Clock::now();
    const uint64_t batch = forward_batch_size(config.batch, 3, p, n);
    reserve_scratch(scratch.batch, std::min<uint64_t>(batch, n) * 3 * p * p);
    fill_zeros(scratch.outputs.data(), n * p * p);
    const OutputRows rows{scratch.outputs.data(), n, p * p, static_cast<ptrdiff_t>(p * p), 1};
    std::vector<PatchView> views;
    const auto t1 = Clock::now();
    for (size_t s = 0; s < n; s += batch) {
      const size_t e = std::min<size_t>(s + batch, n);
      fill_batch(scratch.planes.data(), tiling, p, s, e - s, scratch.batch.data());
      views.clear();
      for (size_t k = 0; k < e - s; ++k)
        views.push_back(contiguous_patch(scratch.batch.data() + k * 3 * p * p, 3, p, p));
      Result<void> ran = model.model.backend->infer_batch(views, rows.slice(s, e - s));
      if (!ran.ok()) return std::move(ran).context(fmt::format("inference ({})", model.model.name));
    }
    const double infer = interval_ms_since(t1);
    const auto t2 = Clock::now();
    if (Result<void> checked = check_sigma_ratio(config); !checked.ok())
      return std::move(checked).context(fmt::format("inference ({})", model.model.name));
    blend_into_heatmap(state, tiling, scratch.outputs.data(), w2, model, from - image_first, from, to - from);
    write_worker_line(fmt::format("[forward_prepared] infer={:.1f}ms  blend={:.1f}ms  total={:.1f}ms  patches={}",
                                  infer, interval_ms_since(t2), interval_ms_since(t0), n));
  }
  return {};
}

}  // namespace ostrel::worker
