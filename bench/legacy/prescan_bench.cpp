// The Legacy prescan of a 219,000-column roll (36 frames of 5,760 columns,
// 300 between them) read at pyramid level 4 from a scan file whose level-4
// tiles are all written, warm in the page cache; and the frame analysis of
// its 36 frames with the built-in tables, on all cores and on one.
// References in the same run: bare preads of the same 27 tiles, and one
// pass over the same grids that counts every code into a 4,096-bin
// histogram.
#include "bench_roll.h"
#include "legacy/frame_analysis.h"
#include "legacy/prescan.h"
#include "render_tables.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <vector>

namespace {

using namespace ostrel;
using namespace ostrel::legacy;
using testing::bench_roll;
using testing::bench_roll_columns;
using testing::bench_roll_frame_count;
using testing::bench_roll_frames;
using testing::bench_roll_level;
using testing::BenchRoll;

const LegacyTables& tables() { return testing::builtin_tables(); }

void BM_LegacyPrescan219k(benchmark::State& state) {
  const BenchRoll& roll = bench_roll();
  const auto frames = bench_roll_frames();
  for (auto _ : state) {
    auto prescan = legacy_prescan_roll(roll.scan, bench_roll_columns, frames);
    if (!prescan.ok() || prescan->level != bench_roll_level) state.SkipWithError("prescan failed");
    benchmark::DoNotOptimize(prescan);
  }
}
BENCHMARK(BM_LegacyPrescan219k)->Unit(benchmark::kMillisecond);

// Reference: the same tiles read with bare preads into one buffer.
void BM_BarePreadReference(benchmark::State& state) {
  const BenchRoll& roll = bench_roll();
  std::vector<unsigned char> tile(pipeline::TILE_BYTES);
  for (auto _ : state) {
    for (const uint64_t offset : roll.tile_offsets)
      benchmark::DoNotOptimize(::pread(roll.scan.fd->get(), tile.data(), tile.size(), static_cast<off_t>(offset)));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BarePreadReference)->Unit(benchmark::kMillisecond);

std::vector<SampleGrid> roll_grids() { return testing::bench_roll_grids(tables()); }

void BM_AnalyseRollFrames36(benchmark::State& state) {
  const std::vector<SampleGrid> grids = roll_grids();
  const Int3 gains{tables().velket_gains[0], tables().velket_gains[1], tables().velket_gains[2]};
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<SampleGrid> copy = grids;  // the analysis takes the grids over
    state.ResumeTiming();
    auto analysis = analyse_roll_frames(std::move(copy), {129, 349, 422}, gains, tables());
    if (!analysis.ok() || analysis->frames.size() != bench_roll_frame_count) state.SkipWithError("analysis failed");
    benchmark::DoNotOptimize(analysis);
  }
}
BENCHMARK(BM_AnalyseRollFrames36)->Unit(benchmark::kMillisecond);

// Reference: one pass over the same codes into a histogram.
void BM_GridHistogramReference(benchmark::State& state) {
  const std::vector<SampleGrid> grids = roll_grids();
  std::vector<uint32_t> histogram(4096);
  for (auto _ : state) {
    std::fill(histogram.begin(), histogram.end(), 0);
    for (const SampleGrid& g : grids)
      for (const int64_t code : g.codes) ++histogram[static_cast<size_t>(code) & 4095];
    benchmark::DoNotOptimize(histogram.data());
  }
}
BENCHMARK(BM_GridHistogramReference)->Unit(benchmark::kMillisecond);

}  // namespace
