// The Legacy roll analysis of a 36-frame roll (the prescan of a 219,000-
// column roll: 36 frames of 5,760 columns, 300 between them, 146 rows) with
// the built-in tables, from the prescan to the decisions; and the 8-bit
// render of one 5,760 x 3,840 frame on all cores. References in the same
// run: a plain copy of the prescan samples and of the frame.
#include "legacy/frame_render.h"
#include "legacy/roll_analysis.h"
#include "render_tables.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace ostrel;
using namespace ostrel::legacy;

constexpr double scale = 0.038125;
constexpr uint32_t frame_count = 36;
constexpr uint32_t frame_width = 5760, frame_gap = 300, frame_height = 3840;

// A neutral negative on the prescan scale: film base between the frames,
// a smooth scene of densities up to 1.1, 1.25, 1.4 inside them.
const LegacyPrescan& prescan() {
  static const LegacyPrescan& p = *[] {
    auto* out = new LegacyPrescan;
    out->height = 146;
    out->width = static_cast<uint64_t>(std::nearbyint(219'000 * scale));
    for (uint32_t k = 0; k < frame_count; ++k) {
      const uint32_t x0 = 150 + k * (frame_width + frame_gap);
      out->frames.push_back({static_cast<uint64_t>(std::nearbyint(x0 * scale)),
                             static_cast<uint64_t>(std::nearbyint((x0 + frame_width) * scale)), k + 1});
      if (k > 0) out->gaps.push_back({out->frames[k - 1].x1, out->frames[k].x0});
    }
    const double base[3] = {224 * 257.0, 216 * 257.0, 208 * 257.0};
    const double dense[3] = {1.1, 1.25, 1.4};
    out->samples.resize(out->width * out->height * 3);
    for (uint64_t y = 0; y < out->height; ++y)
      for (uint64_t x = 0; x < out->width; ++x) {
        double f = 0;
        for (const PrescanFrame& fr : out->frames)
          if (x >= fr.x0 && x < fr.x1) {
            const double u = double(x - fr.x0) / double(fr.x1 - fr.x0), w = double(y) / 146.0;
            f = 0.08 + 0.72 * (0.5 * u + 0.35 * w + 0.15 * (0.5 + 0.5 * std::sin(6.2832 * (3 * u + 2 * w) + fr.number)));
          }
        for (int c = 0; c < 3; ++c)
          out->samples[(y * out->width + x) * 3 + c] = std::round(base[c] * std::pow(10.0, -dense[c] * f));
      }
    return out;
  }();
  return p;
}

void BM_AnalyseLegacyRoll36(benchmark::State& state) {
  const LegacyTables& t = testing::builtin_tables();
  const Int3 gains{t.velket_gains[0], t.velket_gains[1], t.velket_gains[2]};
  const std::array<double, 3> base{224 * 257.0, 216 * 257.0, 208 * 257.0};
  (void)prescan();  // made once, outside the timed analysis
  for (auto _ : state) {
    auto d = analyse_legacy_roll(prescan(), base, 50000.0, gains, t);
    if (!d.ok() || d->frames.size() != frame_count) state.SkipWithError("analysis failed");
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_AnalyseLegacyRoll36)->Unit(benchmark::kMillisecond);

// Reference: one copy of the prescan's samples.
void BM_PrescanCopyReference(benchmark::State& state) {
  const std::vector<double>& from = prescan().samples;
  std::vector<double> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * sizeof(double));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PrescanCopyReference)->Unit(benchmark::kMillisecond);

const std::vector<uint16_t>& frame() {
  static const std::vector<uint16_t>& pixels = *[] {
    auto* v = new std::vector<uint16_t>(size_t{frame_width} * frame_height * 3);
    std::mt19937 random(7);
    for (auto& x : *v) x = static_cast<uint16_t>(random() & 0xffffu);
    return v;
  }();
  return pixels;
}

void BM_RenderFrameRgb8(benchmark::State& state) {
  const PreviewParams params = testing::legacy_frame();
  // The frame and the tables are made once, outside the timed render.
  (void)frame();
  (void)legacy_render_rgb8(0, std::span<const uint16_t>(frame().data(), 3), params);
  for (auto _ : state) {
    auto rgb = legacy_render_rgb8(0, frame(), params);
    benchmark::DoNotOptimize(rgb);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frame_width * frame_height);
}
BENCHMARK(BM_RenderFrameRgb8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: a plain copy of the frame's 16-bit samples.
void BM_FrameCopyReference(benchmark::State& state) {
  std::vector<uint16_t> to(frame().size());
  for (auto _ : state) {
    std::memcpy(to.data(), frame().data(), to.size() * sizeof(uint16_t));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frame_width * frame_height);
}
BENCHMARK(BM_FrameCopyReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
