// The roll strip's per-frame work and the live dust feed's pass, each
// beside a reference measured in the same run:
// - the visible tiles of a 230,000-column roll (3,840 rows) in a
//   1,500 x 1,000 point view, beside filling the same number of tile
//   records with nothing computed;
// - one dust-feed pass over 72 settled frames, beside copying the frame
//   list it walks;
// - a frame drawing the strip of a 300-frame roll while it pans and
//   zooms, beside an empty frame (p95 of the frame times).
#include "bench_imgui.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_view.h"
#include "gui/scan/run/live_dust_feed.h"
#include "pipeline/scan_file/scan_file.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace ostrel;
using namespace ostrel::gui;

constexpr uint32_t long_roll = 230000;

void BM_StripTilesReference(benchmark::State& state) {
  std::vector<StripTile> tiles;
  for (auto _ : state) {
    tiles.clear();
    for (uint32_t i = 0; i < 24; ++i) tiles.push_back(StripTile{});
    benchmark::DoNotOptimize(tiles.data());
  }
}
BENCHMARK(BM_StripTilesReference);

void BM_VisibleStripTiles(benchmark::State& state) {
  const auto layout = pipeline::scan_file_layout(3840);
  std::vector<StripTile> tiles;
  float pan = 0.0f;
  for (auto _ : state) {
    visible_strip_tiles(*layout, 0, long_roll, {pan, 0.0f}, 0.25f, ImVec2(1500, 1000), tiles);
    benchmark::DoNotOptimize(tiles.data());
    pan -= 97.0f;  // across the roll
    if (pan < -0.25f * long_roll) pan = 0.0f;
  }
  state.counters["tiles"] = static_cast<double>(tiles.size());
}
BENCHMARK(BM_VisibleStripTiles);

RollSession feed_roll() {
  RollSession roll;
  roll.frame_length_px = 5760.0f;
  for (uint32_t n = 1; n <= 72; ++n) {
    const float centre = 3000.0f + static_cast<float>(n - 1) * 5890.0f;
    roll.frames.push_back(
        {centre, static_cast<uint32_t>(centre - 2880), static_cast<uint32_t>(centre + 2880), n, false});
    roll.frame_levels[n] = identity_levels();
  }
  roll.roll_length->store(72 * 5890 + 30000);
  return roll;
}

void BM_DustFeedReference(benchmark::State& state) {
  const RollSession roll = feed_roll();
  for (auto _ : state) {
    std::vector<pipeline::FrameSpan> copy = roll.frames;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_DustFeedReference);

void BM_DustFeedPass(benchmark::State& state) {
  const RollSession roll = feed_roll();
  size_t jobs = 0;
  for (auto _ : state) {
    const DustFeedPlan plan = plan_dust_feed(roll, 0, true);
    jobs = plan.jobs.size();
    benchmark::DoNotOptimize(plan.jobs.data());
  }
  state.counters["jobs"] = static_cast<double>(jobs);
}
BENCHMARK(BM_DustFeedPass);

// One frame of a bare ImGui context drawing the strip of a 300-frame roll,
// its visible tiles all in the texture cache, while the view pans and
// zooms; the reference is the same frame with an empty window. The frame
// times' 95th percentile is reported as "p95_ms". The textures are queued,
// not uploaded (no GL here), so the tiles' own drawing is the grey fill:
// what is measured is the interface thread's work per frame.
using StripBenchContext = BenchImGui;

void report_p95(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void BM_EmptyFrameReference(benchmark::State& state) {
  StripBenchContext c;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1500, 1000));
    ImGui::Begin("strip");
    ImGui::End();
    ImGui::Render();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  report_p95(state, ms);
}
BENCHMARK(BM_EmptyFrameReference);

void BM_StripPanZoomFrame(benchmark::State& state) {
  StripBenchContext c;
  CreationContext creation{std::nullopt, true, 1.0f, RepaintHandle()};
  AppState app(creation, StartupInputs{});
  const uint32_t columns = 300 * 5890;
  RollSession roll;
  roll.frame_length_px = 5760.0f;
  for (uint32_t n = 1; n <= 300; ++n) {
    const float centre = 3000.0f + static_cast<float>(n - 1) * 5890.0f;
    roll.frames.push_back(
        {centre, static_cast<uint32_t>(centre - 2880), static_cast<uint32_t>(centre + 2880), n, false});
  }
  roll.roll_length->store(columns);
  auto viewer = std::make_unique<TileViewer>();
  viewer->scan.layout = pipeline::scan_file_layout(3840);
  viewer->roll_length = roll.roll_length;
  viewer->queue = std::make_shared<TileQueue>();
  viewer->fit_pending = false;
  viewer->zoom = 0.05f;
  // Every tile of the levels the pans and zooms below visit, cached.
  for (uint64_t level = 3; level <= 6; ++level) {
    const uint32_t tile_columns = (columns / 512 >> level) + 1;
    for (uint32_t x = 0; x < std::min<uint32_t>(tile_columns, 240); ++x)
      for (uint32_t y = 0; y < 8; ++y)
        viewer->texture_cache.put(TileKey{level, x, y},
                                  app.textures->queue_upload(tile_texture_name(TileKey{level, x, y}),
                                                             RgbaImage{1, 1, std::vector<uint8_t>(4, 128)}));
  }
  frame_work(roll).viewer = std::move(viewer);
  std::vector<double> ms;
  uint64_t frame = 0;
  for (auto _ : state) {
    TileViewer& v = *frame_work(roll).viewer;
    v.pan[0] = -static_cast<float>(frame % 600) * 40.0f;
    v.zoom = 0.02f + 0.01f * static_cast<float>(frame % 7);
    ++frame;
    const auto t0 = std::chrono::steady_clock::now();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1500, 1000));
    ImGui::Begin("strip");
    draw_roll_tiles(StripDrawing{app.textures.get(), app.has_gl, app.paint_arena, app.running.scans, app.repaint}, roll,
                    ImVec2(0, 0), ImVec2(1500, 1000));
    ImGui::End();
    ImGui::Render();
    app.paint_arena.records.clear();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  report_p95(state, ms);
}
BENCHMARK(BM_StripPanZoomFrame);

}  // namespace
