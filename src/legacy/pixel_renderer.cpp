/*
 * Renders 16-bit RGB pixels by table lookup followed by a step over the three channels together.
 * The constructor picks one of three paths and runs its per-channel stage for every possible
 * 16-bit input, so rendering a pixel takes three reads and one call to finish. Rendering only
 * reads this state, which lets legacy_render_rgb8 share a single renderer among its parallel runs
 * before rounding to bytes.
 */
#include "legacy/pixel_renderer.h"

#include "legacy/tables/loader.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ostrel::legacy {
namespace {

// One entry for each uint16_t value, so a sample used as an index can't leave its channel's table.
constexpr size_t values_per_channel = 65536;

float unit_value(size_t v) { return static_cast<float>(v) / 65535.0f; }

}  // namespace

PixelRenderer::PixelRenderer(const PreviewParams& params, const LegacyTables* tables) : params_(params) {
  // Without tables the constructor falls through to a levels path, whatever the caller passed.
  if (params.legacy.hd_on == hd_no_legacy) tables = nullptr;
  if (tables != nullptr) {
    path_ = Path::legacy;
    // The view holds pointers, not copies, so the tables must outlive this renderer.
    cube_ = cube_view(*tables);
  } else {
    path_ = levels_per_channel(params) ? Path::levels_by_channel : Path::coupled_negative;
    spans_ = negative_log_spans(params);
  }
  per_channel_.resize(3 * values_per_channel);
  for (int c = 0; c < 3; ++c) {
    float* out = per_channel_.data() + static_cast<size_t>(c) * values_per_channel;
    for (size_t v = 0; v < values_per_channel; ++v) {
      const float x = unit_value(v);
      switch (path_) {
        case Path::legacy: out[v] = legacy_channel_step(*tables, params_.legacy, c, x); break;
        case Path::levels_by_channel: out[v] = levels_channel(params_, c, x); break;
        case Path::coupled_negative: out[v] = negative_n0(params_, c, x); break;
      }
    }
  }
}

Rgb PixelRenderer::finish(const Rgb& looked, bool monochrome) const {
  switch (path_) {
    case Path::legacy: return legacy_cube_output(cube_, looked);
    // With inversion off, the looked-up value is already the final one.
    case Path::levels_by_channel: return levels_meet_needed(params_) ? levels_meet(params_, looked, monochrome) : looked;
    case Path::coupled_negative: break;
  }
  return negative_levels_from(params_, looked, spans_, monochrome);
}

Rgb PixelRenderer::render16(uint16_t r, uint16_t g, uint16_t b, bool monochrome) const {
  const float* t = per_channel_.data();
  // The three tables lie end to end: green 65535 reads entry 131071, the last before blue's begin
  // at 131072.
  return finish({t[r], t[values_per_channel + g], t[2 * values_per_channel + b]}, monochrome);
}

void PixelRenderer::render_row16(const uint16_t* rgb, size_t count, float* out, bool monochrome) const {
  constexpr size_t run = 64;
  const float* t = per_channel_.data();
  // A fixed block on the stack, so a row of any length renders without allocating.
  Rgb looked[run];
  for (size_t start = 0; start < count; start += run) {
    const size_t n = std::min(run, count - start);
    const uint16_t* in = rgb + 3 * start;
    for (size_t i = 0; i < n; ++i)
      looked[i] = {t[in[3 * i]], t[values_per_channel + in[3 * i + 1]], t[2 * values_per_channel + in[3 * i + 2]]};
    float* o = out + 3 * start;
    for (size_t i = 0; i < n; ++i) {
      const Rgb px = finish(looked[i], monochrome);
      o[3 * i] = px[0];
      o[3 * i + 1] = px[1];
      o[3 * i + 2] = px[2];
    }
  }
}

}  // namespace ostrel::legacy

namespace ostrel::legacy {

std::vector<uint8_t> legacy_render_rgb8(uint8_t process, std::span<const uint16_t> pixels,
                                        const PreviewParams& params) {
  const bool monochrome = process == 1 || process == 3;
  // Checked here too, so that the shared tables aren't requested when the constructor would drop
  // them.
  const LegacyTables* tables = params.legacy.hd_on == hd_no_legacy ? nullptr : shared_legacy_tables();
  const PixelRenderer renderer(params, tables);
  // Samples left over after the last whole pixel are ignored.
  const size_t count = pixels.size() / 3;
  std::vector<uint8_t> out(count * 3);
  // Runs of pixels spread over the process's thread pool; each result goes
  // to its own place, so the order of the runs does not matter.
  constexpr size_t run = 1024;
  // Rounded up: 2500 pixels make 3 runs, the last of 452.
  const size_t runs = (count + run - 1) / run;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, runs), [&](const tbb::blocked_range<size_t>& range) {
    // Local to the task's range, so no two threads write the same buffer.
    std::vector<float> rendered(run * 3);
    for (size_t r = range.begin(); r != range.end(); ++r) {
      const size_t first = r * run;
      const size_t n = std::min(run, count - first);
      renderer.render_row16(pixels.data() + first * 3, n, rendered.data(), monochrome);
      for (size_t i = 0; i < n * 3; ++i) {
        const float v = std::round(rendered[i] * 255.0f);
        // Clamped before the cast, because converting an out-of-range float is undefined; NaN
        // fails the first test and gives 0.
        out[first * 3 + i] = static_cast<uint8_t>(v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f);
      }
    }
  });
  return out;
}

}  // namespace ostrel::legacy
