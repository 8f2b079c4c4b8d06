// The per-pixel render over a frame-sized buffer of random 16-bit pixels
// with fixed parameters: the cached renderer and the direct function, on
// the Legacy and the negative-levels paths. References on the same buffer:
// a plain per-pixel lookup of one float table per channel, and a memcpy.
#include "legacy/pixel_render_fast.h"
#include "legacy/pixel_render_reference.h"
#include "render_tables.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace ostrel::legacy;

// 1,048,576 pixels of three samples each, so the input takes 6 MiB as 16-bit values and a rendered
// output 12 MiB as floats.
constexpr size_t pixels = size_t{1} << 20;

// Filled on the first call and shared by every benchmark after it. The fixed seed gives each run
// the same samples, interleaved three to a pixel.
const std::vector<uint16_t>& input() {
  static const std::vector<uint16_t> buffer = [] {
    std::vector<uint16_t> v(pixels * 3);
    std::mt19937 random(15);
    // The generator yields 32 bits; keeping the low 16 covers 0 to 65535, so a sample can index a
    // 65536-entry table without a bounds check.
    for (auto& x : v) x = static_cast<uint16_t>(random() & 0xffffu);
    return v;
  }();
  return buffer;
}

// Sets only the legacy part; whatever is not assigned here keeps its default.
PreviewParams legacy_params() {
  PreviewParams p;
  LegacyRenderParams& l = p.legacy;
  l.ref = {0.9f, 0.8f, 0.7f};
  l.off = {100, 120, 140};
  l.gains = {738, 1024, 717};
  l.slope = {1024, 1000, 980};
  l.goff = {20, -10, 0};
  l.v = {5, 0, -5};
  l.a0 = 100;
  l.gk = 1100;
  l.aim = 450;
  l.hd_shift = 50;
  l.hd_on = 1;
  return p;
}

// A negative; coupled or not, the channels meet at different places.
PreviewParams levels_params(float coupling) {
  PreviewParams p;
  p.black = {0.02f, 0.03f, 0.05f};
  p.white = {0.9f, 0.8f, 0.7f};
  p.coupling = coupling;
  p.crossover = {0.1f, -0.1f, 0.0f};
  return p;
}

// Called after the timing loop, when the iteration count is final. Counting pixels rather than
// samples keeps the rates of all the benchmarks comparable.
void finish(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));  // items: pixels
}

// The renderer is built before the loop, so its set-up is not in the measured time, and the output
// buffer is reused by every iteration.
void cached(benchmark::State& state, const PreviewParams& params) {
  const auto& in = input();
  std::vector<float> out(pixels * 3);
  const PixelRenderer renderer(params, &ostrel::legacy::testing::builtin_tables());
  for (auto _ : state) {
    // The whole buffer goes through as a single row of 1,048,576 pixels.
    renderer.render_row16(in.data(), pixels, out.data(), false);
    benchmark::DoNotOptimize(out.data());
  }
  finish(state);
}

void direct(benchmark::State& state, const PreviewParams& params) {
  const auto& in = input();
  std::vector<float> out(pixels * 3);
  (void)ostrel::legacy::testing::builtin_tables();
  for (auto _ : state) {
    for (size_t i = 0; i < pixels; ++i) {
      // This path takes samples scaled to 0..1, so the three divisions per pixel are part of its
      // measured time: 0 gives 0 and 65535 gives 1.
      const Rgb px = legacy_render_pixel(params, in[3 * i] / 65535.0f, in[3 * i + 1] / 65535.0f,
                                         in[3 * i + 2] / 65535.0f, false);
      // Relies on the pixel being exactly three floats; a larger type would run past the end of
      // the buffer at the last pixel.
      std::memcpy(&out[3 * i], px.data(), sizeof px);
    }
    benchmark::DoNotOptimize(out.data());
  }
  finish(state);
}

void BM_LegacyRenderCached(benchmark::State& state) { cached(state, legacy_params()); }
void BM_LegacyRenderDirect(benchmark::State& state) { direct(state, legacy_params()); }
void BM_LevelsRenderCached(benchmark::State& state) { cached(state, levels_params(0)); }
void BM_LevelsRenderDirect(benchmark::State& state) { direct(state, levels_params(0)); }
void BM_LevelsRenderCoupledCached(benchmark::State& state) { cached(state, levels_params(0.3f)); }
void BM_LevelsRenderCoupledDirect(benchmark::State& state) { direct(state, levels_params(0.3f)); }

// Reference: one float table per channel, read per pixel.
void BM_ReferencePerPixelLut(benchmark::State& state) {
  const auto& in = input();
  std::vector<float> out(pixels * 3);
  std::vector<float> lut(3 * 65536);
  // Three tables lie back to back, and the remainder restarts the ramp in each. A second-channel
  // sample of 32768 reads entry 98304, which holds 32768 / 65535, about 0.5.
  for (size_t i = 0; i < lut.size(); ++i) lut[i] = static_cast<float>(i % 65536) / 65535.0f;
  for (auto _ : state) {
    for (size_t i = 0; i < pixels * 3; i += 3) {
      out[i] = lut[in[i]];
      out[i + 1] = lut[65536 + in[i + 1]];
      out[i + 2] = lut[2 * 65536 + in[i + 2]];
    }
    benchmark::DoNotOptimize(out.data());
  }
  finish(state);
}

// Reference: copying the input buffer.
void BM_ReferenceMemcpy(benchmark::State& state) {
  const auto& in = input();
  std::vector<uint16_t> out(in.size());
  for (auto _ : state) {
    // The size is in bytes: 3,145,728 samples of two bytes.
    std::memcpy(out.data(), in.data(), in.size() * sizeof(uint16_t));
    benchmark::DoNotOptimize(out.data());
  }
  finish(state);
}

BENCHMARK(BM_LegacyRenderCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LegacyRenderDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevelsRenderCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevelsRenderDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevelsRenderCoupledCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevelsRenderCoupledDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferencePerPixelLut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
