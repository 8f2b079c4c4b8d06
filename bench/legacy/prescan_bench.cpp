// The Legacy prescan of a 219,000-column roll (36 frames of 5,760 columns,
// 300 between them) read at pyramid level 4 from a scan file whose level-4
// tiles are all written, warm in the page cache; and the frame analysis of
// its 36 frames with the built-in tables. References in the same run: bare
// preads of the same 27 tiles, and one pass over the same grids that counts
// every code into a 4,096-bin histogram.
#include "legacy/builtin_tables.h"
#include "legacy/frame_analysis.h"
#include "legacy/frame_sampling.h"
#include "legacy/prescan.h"
#include "legacy/tables/loader.h"
#include "pipeline/scan_file.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

using namespace ostrel;
using namespace ostrel::legacy;

constexpr uint32_t roll_columns = 219'000;
constexpr uint32_t frame_width = 5760;
constexpr uint32_t frame_gap = 300;
constexpr uint32_t frame_count = 36;
constexpr uint32_t level = 4;

std::vector<pipeline::FrameSpan> roll_frames() {
  std::vector<pipeline::FrameSpan> frames;
  for (uint32_t k = 0; k < frame_count; ++k) {
    const uint32_t x0 = 150 + k * (frame_width + frame_gap);
    frames.push_back({0.0f, x0, x0 + frame_width, 0, false});
  }
  return frames;
}

// A level-4 pixel of a neutral negative: film base between frames, a
// smooth scene of densities up to 1.1, 1.25, 1.4 inside them.
void level_pixel(uint32_t x4, uint32_t y4, unsigned char* out) {
  static const auto frames = roll_frames();
  const uint32_t x = x4 * 16;
  const double base[3] = {224 * 257.0, 216 * 257.0, 208 * 257.0};
  const double dense[3] = {1.1, 1.25, 1.4};
  double f = 0.0;
  for (const auto& fr : frames)
    if (x >= fr.x_start && x < fr.x_end) {
      const double u = (x - fr.x_start) / double(frame_width), w = y4 / 240.0;
      f = 0.08 + 0.72 * (0.5 * u + 0.35 * w + 0.15 * (0.5 + 0.5 * std::sin(6.2832 * (3 * u + 2 * w))));
    }
  for (int c = 0; c < 3; ++c) {
    const auto v = static_cast<uint16_t>(std::lround(base[c] * std::pow(10.0, -dense[c] * f)));
    out[c * 2] = static_cast<unsigned char>(v & 0xFF);
    out[c * 2 + 1] = static_cast<unsigned char>(v >> 8);
  }
}

struct BenchRoll {
  pipeline::ScanFile scan;
  std::vector<uint64_t> tile_offsets;  // level 4, tile columns in order
};

// The scan file: every level-4 tile written, and one tile on each of the
// other levels up to 5 so that level 4 is the one read. Unlinked once open.
const BenchRoll& bench_roll() {
  static const BenchRoll& roll = *[] {
    const auto path = std::filesystem::temp_directory_path() / ("ostrel-prescan-bench-" + std::to_string(::getpid()));
    auto layout = pipeline::create_scan_file(path, legacy_roll_height);
    if (!layout.ok()) std::abort();
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    const uint64_t columns4 = (roll_columns + 15) / 16;
    const uint64_t tiles = (columns4 + pipeline::TILE_SIZE - 1) / pipeline::TILE_SIZE;
    std::vector<unsigned char> tile(pipeline::TILE_BYTES, 0);
    auto* r = new BenchRoll;
    uint64_t offset = (*layout)->data_start;
    for (uint64_t tc = 0; tc < tiles; ++tc, offset += pipeline::TILE_BYTES) {
      for (uint32_t y = 0; y < 240; ++y)
        for (uint32_t dx = 0; dx < pipeline::TILE_SIZE; ++dx)
          level_pixel(static_cast<uint32_t>(tc * pipeline::TILE_SIZE + dx), y,
                      tile.data() + (size_t{y} * pipeline::TILE_SIZE + dx) * 6);
      if (!pipeline::pwrite_full(fd, tile.data(), tile.size(), offset).ok()) std::abort();
      (*layout)->slot(level, tc, 0)->offset = offset;
      r->tile_offsets.push_back(offset);
    }
    for (uint32_t other : {0u, 1u, 2u, 3u, 5u}) (*layout)->slot(other, 0, 0)->offset = r->tile_offsets[0];
    ::close(fd);
    auto scan = pipeline::open_live_scan_file(path, *layout);
    if (!scan.ok()) std::abort();
    std::filesystem::remove(path);
    r->scan = std::move(*scan);
    return r;
  }();
  return roll;
}

const LegacyTables& tables() {
  static const LegacyTables& t = *new LegacyTables(*tables_from_builtin(load_builtin_legacy_tables()));
  return t;
}

void BM_LegacyPrescan219k(benchmark::State& state) {
  const BenchRoll& roll = bench_roll();
  const auto frames = roll_frames();
  for (auto _ : state) {
    auto prescan = legacy_prescan_roll(roll.scan, roll_columns, frames);
    if (!prescan.ok() || prescan->level != level) state.SkipWithError("prescan failed");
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

std::vector<SampleGrid> roll_grids() {
  const BenchRoll& roll = bench_roll();
  const auto prescan = legacy_prescan_roll(roll.scan, roll_columns, roll_frames());
  const std::array<double, 3> reference{224 * 257.0, 216 * 257.0, 208 * 257.0};
  const auto codes = legacy_density_codes(prescan->samples, reference, tables().params.default_base);
  auto sampled = sample_prescan_frames(*prescan, codes, tables());
  std::vector<SampleGrid> grids;
  for (auto& s : *sampled) grids.push_back(std::move(s.grid));
  return grids;
}

void BM_AnalyseRollFrames36(benchmark::State& state) {
  const std::vector<SampleGrid> grids = roll_grids();
  const Int3 gains{tables().velket_gains[0], tables().velket_gains[1], tables().velket_gains[2]};
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<SampleGrid> copy = grids;  // the analysis takes the grids over
    state.ResumeTiming();
    auto analysis = analyse_roll_frames(std::move(copy), {129, 349, 422}, gains, tables());
    if (!analysis.ok() || analysis->frames.size() != frame_count) state.SkipWithError("analysis failed");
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
