// The Processing tab's CPU work, each beside a reference in the same run:
// - legacy_render_frame_previews over one tile column of 512 x 3840
//   pixels, beside legacy_render_rgb8 over the same number of pixels;
// - the histogram of 40 and of 72 selected frames (the levels look on an
//   inverted negative roll), made afresh and taken from its cache, beside
//   roll_histogram_of over as many tiles' histograms (target: under 1 ms);
// - the Legacy analysis job on a 36-frame synthetic roll, beside
//   analyse_legacy_roll alone on its prescan, both at the job's nice 10.
#include "bench_dir.h"
#include "gui/frame_view/tile_viewer.h"
#include "gui/processing/frame_previews_render.h"
#include "gui/processing/selection_histogram.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/legacy_analysis_job.h"
#include "gui/roll/roll_open.h"
#include "legacy/frame_render.h"
#include "legacy/prescan.h"
#include "legacy/roll_analysis.h"
#include "legacy/analysis_anchors.h"
#include "legacy/tables/loader.h"
#include "negative_cell_grid.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "test_roll.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace ostrel;
using namespace ostrel::gui;
namespace fs = std::filesystem;

constexpr uint32_t column_rows = 3840;

// One level-0 tile column of 3840 rows, written once per run.
struct ColumnScan {
  fs::path dir;
  pipeline::ScanFile scan;

  ColumnScan() {
    // The scan lives to the end of the run; its folder goes with the run.
    dir = bench_dir("processing");
    fs::create_directories(dir);
    const fs::path path = dir / "image.tiff";
    auto layout = pipeline::create_scan_file(path, column_rows).value();
    auto state = pipeline::open_scan_writer_state(path, layout, {}).value();
    std::vector<uint16_t> pixels(pipeline::TILE_SAMPLES);
    for (uint32_t r = 0; r * pipeline::TILE_SIZE < column_rows; ++r) {
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(8000 + (i * 2654435761u) % 40000);
      if (!pipeline::write_scan_tile(state, 0, 0, r, pixels).ok()) std::abort();
    }
    scan = pipeline::open_live_scan_file(path, layout).value();
  }
  ~ColumnScan() { fs::remove_all(dir); }
};

ColumnScan& column_scan() {
  static ColumnScan& s = *new ColumnScan;
  return s;
}

legacy::PreviewParams levels_params() {
  legacy::PreviewParams p;
  p.black = {0.05f, 0.05f, 0.05f};
  p.white = {0.9f, 0.85f, 0.8f};
  return p;
}

void BM_FramePreviewsOneColumn(benchmark::State& state) {
  FramePreviewsJob job;
  job.scan = column_scan().scan;
  job.tile_width = pipeline::TILE_SIZE;
  job.strip_height = column_rows;
  job.tile_rows = (column_rows + pipeline::TILE_SIZE - 1) / pipeline::TILE_SIZE;
  job.frames.push_back({levels_params(), 100.0f, 400.0f, false});
  job.defaults = levels_params();
  for (auto _ : state) benchmark::DoNotOptimize(legacy_render_frame_previews(job, 0));
  state.SetItemsProcessed(state.iterations() * int64_t{pipeline::TILE_SIZE} * column_rows);
}
BENCHMARK(BM_FramePreviewsOneColumn)->Unit(benchmark::kMillisecond);

void BM_RenderRgb8SamePixels(benchmark::State& state) {
  std::vector<uint16_t> pixels(size_t{pipeline::TILE_SIZE} * column_rows * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(8000 + (i * 2654435761u) % 40000);
  const legacy::PreviewParams params = levels_params();
  for (auto _ : state) benchmark::DoNotOptimize(legacy::legacy_render_rgb8(0, pixels, params));
  state.SetItemsProcessed(state.iterations() * int64_t{pipeline::TILE_SIZE} * column_rows);
}
BENCHMARK(BM_RenderRgb8SamePixels)->Unit(benchmark::kMillisecond);

RollSession histogram_roll(uint32_t count) {
  RollSession roll;
  roll.roll_base = std::array<float, 3>{200, 150, 110};
  for (uint32_t n = 1; n <= count; ++n) {
    roll.frames.push_back({static_cast<float>(n * 1000 + 450), n * 1000, n * 1000 + 900, n, true});
    FrameAnalysis a;
    a.centre = static_cast<float>(n * 1000 + 450);
    legacy::ChannelHistograms h{};
    for (size_t c = 0; c < 3; ++c)
      for (size_t k = 300; k < 2600; ++k) h[c][k] = static_cast<uint32_t>((k * (n + c)) % 97);
    a.histograms = PackedHistograms(h);
    a.grid = ostrel::testing::negative_cell_grid(static_cast<float>(n % 9));
    take_frame_analysis(roll, n, std::move(a));
    roll.selected.insert(n);
  }
  return roll;
}

// Made afresh in every window frame, as without the cache.
void BM_SelectionHistogramUncached(benchmark::State& state) {
  const RollSession roll = histogram_roll(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(selection_histogram(roll));
}
BENCHMARK(BM_SelectionHistogramUncached)->Arg(40)->Arg(72)->Unit(benchmark::kMicrosecond);

// What the tab pays in a window frame in which nothing changed: the key
// built and compared, the kept histogram returned.
void BM_SelectionHistogramCached(benchmark::State& state) {
  const RollSession roll = histogram_roll(static_cast<uint32_t>(state.range(0)));
  SelectionHistogramCache cache;
  bool made = false;
  (void)cached_selection_histogram(roll, cache, &made);
  for (auto _ : state) benchmark::DoNotOptimize(&cached_selection_histogram(roll, cache, &made));
  if (made) state.SkipWithError("the cache was not used");
}
BENCHMARK(BM_SelectionHistogramCached)->Arg(40)->Arg(72)->Unit(benchmark::kMicrosecond);

void BM_RollHistogramOfTilesReference(benchmark::State& state) {
  std::map<TileKey, TileHistogram> tiles;
  for (uint32_t t = 0; t < static_cast<uint32_t>(state.range(0)); ++t) {
    TileHistogram h{};
    for (size_t c = 0; c < 3; ++c)
      for (size_t v = 0; v < 256; ++v) h[c][v] = static_cast<uint32_t>((v * (t + c)) % 97);
    tiles[TileKey{0, t, 0}] = h;
  }
  for (auto _ : state) benchmark::DoNotOptimize(roll_histogram_of(tiles));
}
BENCHMARK(BM_RollHistogramOfTilesReference)->Arg(40)->Arg(72)->Unit(benchmark::kMicrosecond);

// A 36-frame synthetic roll (3840 rows, only the levels the analysis reads).
struct AnalysisRoll {
  RollAnalysisJob job;
  AnalysisRoll() {
    ostrel::testing::TestRollOptions o;
    o.name = "bench-36-frames";
    o.frame_count = 36;
    o.reduced_only = true;
    o.dense_cycle = 6;
    const ostrel::testing::TestRoll roll = ostrel::testing::make_test_roll(o).value();
    auto opened = load_library_roll(roll.folder, 1, NewRollDefaults{}, ExifDefaults{}, system_clock()).value();
    job.scan = *opened.scan;
    job.frames = opened.frames;
    job.tables = legacy::shared_legacy_tables();
    job.gains = {job.tables->velket_gains[0], job.tables->velket_gains[1], job.tables->velket_gains[2]};
    job.scan_width = roll.width;
    job.anchors.zero_anchor = legacy::legacy_zero_anchor(roll.session.scan.pedestal);
  }
};

AnalysisRoll& analysis_roll() {
  static AnalysisRoll& r = *new AnalysisRoll;
  return r;
}

// Both run as the window runs the job: on a thread of their own at nice
// 10, started for each run; the job lowers its thread itself, the analysis
// alone is lowered to the same. The bench's own thread keeps its priority,
// so the benchmarks after these are not slowed. The pool's workers are
// first used from such a thread here, and take its nice 10.
// On a shared machine one run of the analysis alone varies by a third
// from one second to the next, more than the job adds to it; read the
// ratio from repetitions taken in turns:
//   --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
template <typename Work>
void on_a_job_thread(Work&& work) {
  std::thread(std::forward<Work>(work)).join();
}

void BM_LegacyJob36Frames(benchmark::State& state) {
  const RollAnalysisJob& job = analysis_roll().job;
  for (auto _ : state) {
    std::optional<Result<RollDecisions>> decisions;
    on_a_job_thread([&] { decisions.emplace(prescan_tone_job_thread(job)); });
    if (!decisions->ok()) state.SkipWithError(decisions->error().chain().c_str());
    benchmark::DoNotOptimize(decisions);
  }
}
BENCHMARK(BM_LegacyJob36Frames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_AnalyseLegacyRollAlone36Frames(benchmark::State& state) {
  const RollAnalysisJob& job = analysis_roll().job;
  const legacy::LegacyPrescan prescan = legacy::legacy_prescan_roll(job.scan, job.scan_width, job.frames).value();
  for (auto _ : state) {
    std::optional<Result<RollDecisions>> decisions;
    on_a_job_thread([&] {
      setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
      decisions.emplace(
          legacy::analyse_legacy_roll(prescan, job.anchors.roll_base, job.anchors.zero_anchor, job.gains, *job.tables));
    });
    if (!decisions->ok()) state.SkipWithError(decisions->error().chain().c_str());
    benchmark::DoNotOptimize(decisions);
  }
}
BENCHMARK(BM_AnalyseLegacyRollAlone36Frames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The job's prescan alone, its tile columns read side by side and its rows
// averaged across side by side (range 0 tile columns at once), beside the
// plain form that reads one tile column after another and lays the picture
// column by column: what the job spends beside the analysis.
void BM_LegacyPrescan36Frames(benchmark::State& state) {
  const RollAnalysisJob& job = analysis_roll().job;
  for (auto _ : state) {
    auto prescan =
        legacy::legacy_prescan_roll(job.scan, job.scan_width, job.frames, static_cast<size_t>(state.range(0)));
    if (!prescan.ok()) state.SkipWithError(prescan.error().chain().c_str());
    benchmark::DoNotOptimize(prescan);
  }
}
BENCHMARK(BM_LegacyPrescan36Frames)
    ->Arg(legacy::prescan_tiles_at_once)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LegacyPrescan36FramesColumnByColumn(benchmark::State& state) {
  const RollAnalysisJob& job = analysis_roll().job;
  for (auto _ : state) {
    auto prescan = legacy::legacy_prescan_roll_column_by_column(job.scan, job.scan_width, job.frames);
    if (!prescan.ok()) state.SkipWithError(prescan.error().chain().c_str());
    benchmark::DoNotOptimize(prescan);
  }
}
BENCHMARK(BM_LegacyPrescan36FramesColumnByColumn)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
