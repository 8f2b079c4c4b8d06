// The tile viewer's costs, each beside a bare pread of the same tiles in the
// same run:
// - read_scan_tile with a warm page cache, gamma on and off (tiles/s on one
//   thread; the viewer runs four);
// - the viewer's four tile loaders together, from request to decoded tile
//   (display bytes for slides, the 16-bit samples themselves for negatives)
//   on the tile channel, beside four threads doing a bare pread of the same
//   tiles (the loaders' threads are started once, outside the timing);
// - the pump's work per finished tile on the interface thread: histogram,
//   texture queued, cache updated (the GL upload happens at frame start and
//   is not part of it).
#include "bench_dir.h"
#include "gui/frame_view/tile_viewer.h"
#include "gui/platform/textures.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <thread>
#include <variant>
#include <vector>

namespace {

using namespace ostrel;
using namespace ostrel::gui;
namespace fs = std::filesystem;

constexpr uint32_t tile_count = 32;  // level-0 tiles, one row

// A roll of 32 written tiles of varied values, written once per run.
struct BenchScan {
  fs::path path;
  pipeline::ScanFile scan;

  BenchScan() {
    // The scan lives to the end of the run; its folder goes with the run.
    const fs::path dir = bench_dir("tile");
    fs::create_directories(dir);
    path = dir / "image.tiff";
    auto layout = pipeline::create_scan_file(path, 512).value();
    auto state = pipeline::open_scan_writer_state(path, layout, {}).value();
    std::vector<uint16_t> pixels(pipeline::TILE_SAMPLES);
    for (uint32_t t = 0; t < tile_count; ++t) {
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 2654435761u + t * 40503u);
      if (!pipeline::write_scan_tile(state, 0, t, 0, pixels).ok()) std::abort();
    }
    scan = pipeline::open_live_scan_file(path, layout).value();
  }
  ~BenchScan() { fs::remove_all(path.parent_path()); }
};

BenchScan& bench_scan() {
  static BenchScan& s = *new BenchScan;
  return s;
}

void BM_BarePread(benchmark::State& state) {
  BenchScan& b = bench_scan();
  std::vector<uint8_t> buffer(pipeline::TILE_BYTES);
  uint32_t t = 0;
  for (auto _ : state) {
    const uint64_t offset = b.scan.layout->tile_offset(0, t, 0);
    const ssize_t n = ::pread(b.scan.fd->get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    benchmark::DoNotOptimize(n);
    t = (t + 1) % tile_count;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BarePread)->Unit(benchmark::kMillisecond);

void BM_ReadScanTile(benchmark::State& state) {
  BenchScan& b = bench_scan();
  const bool gamma = state.range(0) != 0;
  uint32_t t = 0;
  for (auto _ : state) {
    auto img = read_scan_tile(b.scan.fd->get(), *b.scan.layout, 0, t, 0, gamma);
    if (!img.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(img);
    t = (t + 1) % tile_count;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(gamma ? "gamma" : "16-bit samples");
}
BENCHMARK(BM_ReadScanTile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Four readers with nothing but a pread each, woken per batch: every batch
// reads all tiles once, each thread a quarter of them.
class BarePreadThreads {
 public:
  explicit BarePreadThreads(BenchScan& scan) : scan_(scan), start_(threads + 1), end_(threads + 1) {
    for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this, i] { run(i); });
  }
  ~BarePreadThreads() {
    stop_ = true;
    start_.arrive_and_wait();
    for (std::thread& w : workers_) w.join();
  }
  BarePreadThreads(const BarePreadThreads&) = delete;
  BarePreadThreads& operator=(const BarePreadThreads&) = delete;

  // False when a read came short.
  bool batch() {
    start_.arrive_and_wait();
    end_.arrive_and_wait();
    return !short_read_.exchange(false);
  }

 private:
  static constexpr size_t threads = 4;
  void run(size_t index) {
    std::vector<uint8_t> buffer(pipeline::TILE_BYTES);
    for (;;) {
      start_.arrive_and_wait();
      if (stop_) return;
      for (uint32_t t = static_cast<uint32_t>(index); t < tile_count; t += threads) {
        const uint64_t offset = scan_.scan.layout->tile_offset(0, t, 0);
        const ssize_t n = ::pread(scan_.scan.fd->get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n != static_cast<ssize_t>(buffer.size())) short_read_ = true;
      }
      end_.arrive_and_wait();
    }
  }
  BenchScan& scan_;
  std::barrier<> start_;
  std::barrier<> end_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> short_read_{false};
  std::vector<std::thread> workers_;
};

void BM_BarePreadFourThreads(benchmark::State& state) {
  BarePreadThreads readers(bench_scan());
  for (auto _ : state) {
    if (!readers.batch()) state.SkipWithError("a read came short");
  }
  state.SetItemsProcessed(state.iterations() * tile_count);
}
BENCHMARK(BM_BarePreadFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every tile of the roll asked of the viewer at once, as a view that jumps
// to a new place does, and taken off the tile channel as they come.
void BM_FourTileLoaders(benchmark::State& state) {
  BenchScan& b = bench_scan();
  const bool gamma = state.range(0) != 0;
  auto made = create_tile_viewer(TileViewerInputs{b.scan, std::make_shared<std::atomic<uint32_t>>(tile_count * 512),
                                                  gamma, std::nullopt, RepaintHandle()});
  if (!made.ok()) {
    state.SkipWithError("the viewer did not start");
    return;
  }
  TileViewer& viewer = *made.value();
  for (auto _ : state) {
    for (uint32_t t = 0; t < tile_count; ++t) request_tile_load(*viewer.queue, TileKey{0, t, 0});
    for (uint32_t received = 0; received < tile_count; ++received) {
      auto tile = viewer.tiles.recv();
      if (!tile) {
        state.SkipWithError("the loaders stopped");
        return;
      }
      std::visit([](const auto& image) { benchmark::DoNotOptimize(&image); }, tile->image);
    }
  }
  state.SetItemsProcessed(state.iterations() * tile_count);
  state.SetLabel(gamma ? "gamma" : "16-bit samples");
}
BENCHMARK(BM_FourTileLoaders)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One finished tile through the pump into a full cache, as when the view
// pans across a roll: every tile evicts the least recently used one.
void BM_PumpTile(benchmark::State& state) {
  BenchScan& b = bench_scan();
  const RgbaImage image = read_scan_tile(b.scan.fd->get(), *b.scan.layout, 0, 0, 0, true).value();
  auto textures = TextureRegistry::create();
  TileViewer viewer;
  viewer.tiles_gamma_encoded = true;
  auto [tx, rx] = chan::unbounded<DecodedTile>();
  viewer.tiles = std::move(rx);
  uint32_t column = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tx.send(DecodedTile{TileKey{0, column++, 0}, image});
    textures->apply_pending(false);  // the frame's start, without GL
    state.ResumeTiming();
    pump_tile_textures(viewer, *textures);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PumpTile)->Unit(benchmark::kMillisecond);

}  // namespace
