// The tile viewer's costs, each beside a bare pread of the same tiles in the
// same run:
// - read_scan_tile with a warm page cache, gamma on and off (tiles/s on one
//   thread; the viewer runs four);
// - the pump's work per finished tile on the interface thread: histogram,
//   texture queued, cache updated (the GL upload happens at frame start and
//   is not part of it).
#include "base/environment.h"
#include "gui/platform/textures.h"
#include "gui/tile_viewer.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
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
    const auto tmp = env_var("TMPDIR");
    const fs::path dir = (tmp && !tmp->empty() ? fs::path(*tmp) : fs::path("/tmp")) /
                         ("ostrel-tile-bench-" + std::to_string(::getpid()));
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
  state.SetLabel(gamma ? "gamma" : "high byte");
}
BENCHMARK(BM_ReadScanTile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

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
