// A frame's statistics and its cast measurement in their fused form and
// in their step-by-step reference form, on the same grid of 220 x 146
// samples (one frame of a 35 mm roll's prescan) with the built-in tables:
// the reference is the figure the fused passes read against. A plain copy
// of the grid's codes is timed beside them.
#include "legacy/frame_analysis_phases.h"
#include "render_tables.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace ostrel;
using namespace ostrel::legacy;

constexpr int64_t columns = 220, rows = 146;
constexpr Int3 base{300, 300, 300};
constexpr Int3 unity{1024, 1024, 1024};

// A smooth scene over the base with a blue cast and a red patch.
const SampleGrid& grid() {
  static const SampleGrid& g = *[] {
    auto* out = new SampleGrid{{}, columns, rows};
    for (int64_t c = 0; c < columns; ++c)
      for (int64_t r = 0; r < rows; ++r) {
        const double u = double(c) / columns, w = double(r) / rows;
        const auto d = static_cast<int64_t>(400 + 2200 * (0.5 * u + 0.3 * w + 0.2 * std::sin(9.0 * u + 5.0 * w)));
        const int64_t red = std::max<int64_t>(0, 700 - 12 * (std::abs(c - 60) + std::abs(r - 50)));
        out->codes.insert(out->codes.end(), {d + red, d, d + 60});
      }
    return out;
  }();
  return g;
}

const RollContext& roll() {
  static const RollContext r = roll_context(base, unity, testing::builtin_tables());
  return r;
}

template <auto statistics>
void frame_statistics_run(benchmark::State& state) {
  for (auto _ : state) {
    auto f = statistics(grid(), roll());
    if (!f.ok()) state.SkipWithError("the statistics failed");
    benchmark::DoNotOptimize(f);
  }
}

void BM_FrameStatisticsFused(benchmark::State& state) { frame_statistics_run<frame_statistics>(state); }
BENCHMARK(BM_FrameStatisticsFused)->Unit(benchmark::kMicrosecond);

// Reference: every step its own pass.
void BM_FrameStatisticsReference(benchmark::State& state) { frame_statistics_run<frame_statistics_reference>(state); }
BENCHMARK(BM_FrameStatisticsReference)->Unit(benchmark::kMicrosecond);

// The frame the cast is measured on: its statistics and a grey balance
// that leaves a cast.
const FrameAnalysis& cast_frame() {
  static const FrameAnalysis& f = *[] {
    auto* out = new FrameAnalysis(*frame_statistics(grid(), roll()));
    out->lut = build_channel_luts({1100, 1024, 980}, {-30, 0, 25});
    return out;
  }();
  return f;
}

void BM_FrameCastFused(benchmark::State& state) {
  FrameAnalysis f = cast_frame();
  CastScratch scratch;
  for (auto _ : state) {
    if (!frame_cast(f, roll(), scratch).ok()) state.SkipWithError("the cast failed");
    benchmark::DoNotOptimize(f.features);
  }
}
BENCHMARK(BM_FrameCastFused)->Unit(benchmark::kMicrosecond);

// Reference: every step its own pass.
void BM_FrameCastReference(benchmark::State& state) {
  FrameAnalysis f = cast_frame();
  for (auto _ : state) {
    if (!frame_cast_reference(f, roll()).ok()) state.SkipWithError("the cast failed");
    benchmark::DoNotOptimize(f.features);
  }
}
BENCHMARK(BM_FrameCastReference)->Unit(benchmark::kMicrosecond);

// Reference: one copy of the grid's codes.
void BM_FrameGridCopyReference(benchmark::State& state) {
  const std::vector<int64_t>& from = grid().codes;
  std::vector<int64_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * sizeof(int64_t));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrameGridCopyReference)->Unit(benchmark::kMicrosecond);

}  // namespace
