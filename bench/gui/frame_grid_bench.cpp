// The frame grid and the frame inspector, drawn in a bare toolkit context,
// each beside a reference in the same run:
// - the grid of a 1,000-frame roll against the same grid of 36 frames
//   (target under 1 ms a frame);
// - the inspector of a frame with a 200-entry edit list on a 72-frame roll
//   whose frames all have such lists, against the inspector of a frame with
//   no edits (target under 0.5 ms).
#include "bench_imgui.h"
#include "gui/app/app_state.h"
#include "gui/frame_view/frame_grid_view.h"
#include "gui/processing/inspector_view.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>

namespace {

using namespace ostrel;
using namespace ostrel::gui;

RollSession numbered_roll(uint32_t count) {
  RollSession roll;
  roll.folder = "/nonexistent/bench-roll";
  roll.frame_length_px = 900.0f;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t start = 100 + i * 1000;
    roll.frames.push_back({static_cast<float>(start + 450), start, start + 900, i + 1, true});
    if (i % 5 == 0) roll.orientation_results[i + 1] = OrientationDetection{{}, 0.8f, 1};
    if (i % 7 == 0) roll.frame_names[i + 1] = "Harbour";
  }
  roll.selected = {1, 3};
  roll.grid_cell_size = 120.0f;
  return roll;
}

struct Bench {
  Bench() {
    app = bench_app_state();
    app->main_tab = MainTab::Processing;
  }
  template <typename Draw>
  void frame(Draw draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1080, 1000));
    ImGui::Begin("##bench");
    draw();
    ImGui::End();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
  BenchImGui imgui;
  std::unique_ptr<AppState> app;
};

void BM_FrameGrid(benchmark::State& state) {
  Bench bench;
  RollSession roll = numbered_roll(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state)
    bench.frame([&] { draw_frame_grid(*bench.app->textures, roll, ImVec2(0, 0), ImVec2(1080, 1000)); });
}
// 36 frames: the reference.
BENCHMARK(BM_FrameGrid)->Arg(36)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_Inspector(benchmark::State& state) {
  Bench bench;
  RollSession roll = numbered_roll(72);
  const bool edited = state.range(0) != 0;
  if (edited) {
    for (uint32_t n = 1; n <= 72; ++n) {
      for (uint64_t k = 0; k < 200; ++k) {
        const uint64_t seq = n * 1000 + k;
        roll.frame_ops[n].push_back(k % 2 == 0 ? FrameOp{seq, false, DensityEdit{0.1f}}
                                               : FrameOp{seq, k % 3 == 0, GradeEdit{1.2f}});
      }
    }
  }
  roll.selected = {36};
  for (auto _ : state) bench.frame([&] { draw_inspector(bench.app->processing, roll, 350.0f); });
}
// 0: the frame has no edits (the reference); 1: 200 edits on every frame.
BENCHMARK(BM_Inspector)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
