/*
 * Renders 16-bit pixels by looking up what depends on a single channel and computing only what
 * mixes channels. Construction obtains the render tables (made, cached or partial) and fixes
 * path_, and the const render methods then only read that state. render16 looks up three floats
 * and lets finish complete them by path; render_row16 does the same over runs, handing over to
 * legacy_row16 when the padded cube exists. cube_ points into the Legacy tables it was built from,
 * so those must outlive the renderer.
 */
#include "legacy/pixel_render_fast.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace ostrel::legacy {
namespace {

// a * (1 - f) + b * f, lane by lane, as legacy_cube_output mixes.
inline __m128 mix(__m128 a, __m128 b, __m128 f, __m128 one_minus_f) {
  // Keep two products and one sum in this order: another grouping or a fused operation could round
  // differently and break bit equality.
  return _mm_add_ps(_mm_mul_ps(a, one_minus_f), _mm_mul_ps(b, f));
}

// Spreads one axis's weight over all lanes, so that it applies to the three output channels at
// once. The lane is a template argument because the shuffle needs a compile-time constant.
template <int lane>
inline __m128 broadcast(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(lane, lane, lane, lane));
}

}  // namespace

PixelRenderer::PixelRenderer(const PreviewParams& params, const LegacyTables* tables)
    : PixelRenderer(params, tables, make_render_tables(params, tables)) {}

PixelRenderer::PixelRenderer(const PreviewParams& params, const LegacyTables* tables, RenderTableCache& cache)
    : PixelRenderer(params, tables, cache.get(params, tables)) {}

PixelRenderer::PixelRenderer(const PreviewParams& params, const LegacyTables* tables, RenderTableCache& cache,
                             const ChannelValues& used)
    : PixelRenderer(params, tables, [&] {
        // Parameters not asked for before get a table with just the entries in `used`, so such a
        // renderer must not be given other values; a repeated request can share the cache's full
        // table.
        std::shared_ptr<const RenderTables> shared = cache.get_if_asked_before(params, tables);
        return shared ? shared : make_render_tables_for(params, tables, used);
      }()) {}

PixelRenderer::PixelRenderer(const PreviewParams& params, const LegacyTables* tables,
                             std::shared_ptr<const RenderTables> made)
    : params_(params), tables_(std::move(made)) {
  // Settles which tables apply before anything reads them, so that the path and the cube view are
  // decided from the same pointer.
  tables = tables_for_frame(params, tables);
  path_ = render_path(params, tables);
  if (path_ == RenderPath::legacy) {
    cube_ = cube_view(*tables);
  } else {
    negative_ = negative_frame(params);
  }
}

// What `looked` holds depends on the path: Legacy codes ready for the cube, levels values complete
// up to where the channels meet, or a coupled negative's first log densities.
Rgb PixelRenderer::finish(const Rgb& looked, bool monochrome) const {
  switch (path_) {
    case RenderPath::legacy: return legacy_cube_output(cube_, looked);
    case RenderPath::levels_by_channel: return levels_meet_needed(params_) ? levels_meet(params_, looked, monochrome) : looked;
    case RenderPath::coupled_negative: break;
  }
  return negative_levels_from(negative_, looked, monochrome);
}

Rgb PixelRenderer::render16(uint16_t r, uint16_t g, uint16_t b, bool monochrome) const {
  // The three channel tables lie end to end, so green value 10 is at values_per_channel + 10.
  const float* t = tables_->per_channel.data();
  return finish({t[r], t[values_per_channel + g], t[2 * values_per_channel + b]}, monochrome);
}

// Legacy steps 9 and 10 over a row, the same operations as
// legacy_cube_output in the same order. With random pixels the cube is
// read all over and each lookup is a chain of dependent loads; so a short
// run goes through three passes: find every pixel's cell, interpolate in
// the cube (asking for the rows of a cell a few pixels ahead: all at once
// they would crowd the memory queue), then read the output curves.
void PixelRenderer::legacy_row16(const uint16_t* rgb, size_t count, float* out) const {
  constexpr size_t run = 32;
  constexpr size_t ahead = 4;
  const float* t = tables_->per_channel.data();
  // The padded cube has one extra node along each axis, so a last node still has a next one to
  // read and the loop needs no edge test. Nodes are four floats wide: for n = 16, m is 17, sy is
  // 68 and sz is 1156.
  const size_t m = cube_.n + 1;
  const size_t sy = 4 * m;
  const size_t sz = 4 * m * m;
  const float* cube = tables_->padded_cube.data();
  const float* pairs = tables_->curve_pairs.data();
  const __m128 divisor = _mm_set1_ps(cube_.inverse_divisor);
  // The limit is the last real node, n - 1, so that the neighbour at +1 falls on the padding at
  // most.
  const __m128 last_node = _mm_set1_ps(static_cast<float>(static_cast<int32_t>(cube_.n) - 1));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 top = _mm_set1_ps(255.0f);
  alignas(16) float weights[run][4];
  const float* cells[run];
  alignas(16) float levels[run][4];  // the cube's outputs, clamped to 0..255
  for (size_t start = 0; start < count; start += run) {
    const size_t n = std::min(run, count - start);
    const uint16_t* in = rgb + 3 * start;
    for (size_t i = 0; i < n; ++i) {
      const __m128 s = _mm_setr_ps(t[in[3 * i]], t[values_per_channel + in[3 * i + 1]],
                                   t[2 * values_per_channel + in[3 * i + 2]], 0.0f);
      const __m128 pos = _mm_min_ps(_mm_max_ps(_mm_mul_ps(s, divisor), _mm_setzero_ps()), last_node);
      // Truncation equals floor here because pos has been clamped to 0 or above.
      const __m128i node = _mm_cvttps_epi32(pos);
      _mm_store_ps(weights[i], _mm_sub_ps(pos, _mm_cvtepi32_ps(node)));
      alignas(16) int32_t at[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(at), node);
      const float* p = cube + sz * static_cast<size_t>(at[2]) + sy * static_cast<size_t>(at[1]) +
                       4 * static_cast<size_t>(at[0]);
      cells[i] = p;
    }
    float* o = out + 3 * start;
    for (size_t i = 0; i < n; ++i) {
      const __m128 f = _mm_load_ps(weights[i]);
      const __m128 g = _mm_sub_ps(one, f);
      const __m128 fx = broadcast<0>(f), gx = broadcast<0>(g);
      const __m128 fy = broadcast<1>(f), gy = broadcast<1>(g);
      const __m128 fz = broadcast<2>(f), gz = broadcast<2>(g);
      // Cells are known only within this run, so the last few pixels have nothing to ask for. Each
      // of the four rows holds both red neighbours side by side.
      if (i + ahead < n) {
        const float* next = cells[i + ahead];
        for (const float* row : {next, next + sy, next + sz, next + sz + sy})
          _mm_prefetch(reinterpret_cast<const char*>(row), _MM_HINT_T0);
      }
      const float* p = cells[i];
      const __m128 x00 = mix(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), fx, gx);
      const __m128 x10 = mix(_mm_loadu_ps(p + sy), _mm_loadu_ps(p + sy + 4), fx, gx);
      const __m128 x01 = mix(_mm_loadu_ps(p + sz), _mm_loadu_ps(p + sz + 4), fx, gx);
      const __m128 x11 = mix(_mm_loadu_ps(p + sz + sy), _mm_loadu_ps(p + sz + sy + 4), fx, gx);
      const __m128 c = mix(mix(x00, x10, fy, gy), mix(x01, x11, fy, gy), fz, gz);
      // The clamp keeps the curve index taken from this value within 0..255.
      _mm_store_ps(levels[i], _mm_min_ps(_mm_max_ps(c, _mm_setzero_ps()), top));
    }
    // The output curves, a pass of their own: short chains side by side.
    for (size_t i = 0; i < n; ++i) {
      const __m128 q = _mm_load_ps(levels[i]);
      const __m128i k0 = _mm_cvttps_epi32(q);
      const __m128 w = _mm_sub_ps(q, _mm_cvtepi32_ps(k0));
      alignas(16) int32_t k[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(k), k0);
      const auto pair = [&](size_t channel) {
        // Each curve entry is stored next to its successor, so one 8-byte load fetches both ends
        // of the interpolation; channel 1 at level 10 starts at 2 * (curve_entries + 10).
        const float* at = pairs + 2 * (channel * curve_entries + static_cast<size_t>(k[channel]));
        return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(at));
      };
      const __m128 rg = _mm_unpacklo_ps(pair(0), pair(1));  // lo r, lo g, hi r, hi g
      const __m128 b = pair(2);                             // lo b, hi b
      const __m128 lo = _mm_shuffle_ps(rg, b, _MM_SHUFFLE(1, 0, 1, 0));
      // Swaps b's two values so that its upper one lands in the third lane; the fourth lane of lo
      // and hi is never part of the result.
      const __m128 hi = _mm_shuffle_ps(rg, b, _MM_SHUFFLE(0, 1, 3, 2));
      const __m128 px = _mm_div_ps(mix(lo, hi, w, _mm_sub_ps(one, w)), top);
      // Tested against the whole row, not the run: a four-float store spills into the next pixel,
      // which is written later, but after the row's last pixel it would run past the end of out.
      if (start + i + 1 < count) {
        _mm_storeu_ps(o + 3 * i, px);  // its fourth lane is overwritten by the next pixel
      } else {
        alignas(16) float tail[4];
        _mm_store_ps(tail, px);
        std::memcpy(o + 3 * i, tail, 3 * sizeof(float));
      }
    }
  }
}

void PixelRenderer::render_row16(const uint16_t* rgb, size_t count, float* out, bool monochrome) const {
  if (path_ == RenderPath::legacy && !tables_->padded_cube.empty()) return legacy_row16(rgb, count, out);
  // Bounds the stack buffer: 256 pixels of three floats take 3072 bytes, however long the row is.
  constexpr size_t run = 256;
  const float* t = tables_->per_channel.data();
  alignas(32) float looked[3 * run];
  for (size_t start = 0; start < count; start += run) {
    const size_t n = std::min(run, count - start);
    const uint16_t* in = rgb + 3 * start;
    // Looking up the whole run first keeps the table reads independent of the arithmetic that
    // follows.
    for (size_t i = 0; i < n; ++i) {
      looked[3 * i] = t[in[3 * i]];
      looked[3 * i + 1] = t[values_per_channel + in[3 * i + 1]];
      looked[3 * i + 2] = t[2 * values_per_channel + in[3 * i + 2]];
    }
    float* o = out + 3 * start;
    switch (path_) {
      case RenderPath::legacy:  // without a usable cube: pixel by pixel
        for (size_t i = 0; i < n; ++i) {
          const Rgb px = legacy_cube_output(cube_, {looked[3 * i], looked[3 * i + 1], looked[3 * i + 2]});
          std::memcpy(o + 3 * i, px.data(), sizeof px);
        }
        break;
      case RenderPath::levels_by_channel:
        // Where the channels have nothing left to share, the looked-up values are already the
        // results and are copied as they are.
        if (levels_meet_needed(params_))
          levels_meet_row(params_, looked, n, o, monochrome);
        else
          std::memcpy(o, looked, 3 * n * sizeof(float));
        break;
      case RenderPath::coupled_negative: negative_levels_row(negative_, looked, n, o, monochrome); break;
    }
  }
}

}  // namespace ostrel::legacy
