// The Processing tab of an open 40-frame negative roll with 3 frames
// selected, each beside a reference in the same run:
// - one update's colour key (D or L, a new press in every update) with the
//   Finetune correction applied to the selection and "session.json"
//   written, against the same update with no key down (target under 3 ms),
//   and beside the durable write of the same record alone;
// - the whole tab drawn in the side panel's window, against the same window
//   drawn empty (target under 1 ms).
#include "bench_dir.h"
#include "bench_imgui.h"
#include "gui/app/edit_keys.h"
#include "gui/app/state_parts.h"
#include "gui/processing/processing_panel.h"
#include "gui/roll/finetune_grade.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "negative_cell_grid.h"
#include "test_roll.h"

#include <benchmark/benchmark.h>
#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <filesystem>
#include <memory>

namespace {

using namespace ostrel;
using namespace ostrel::gui;
namespace fs = std::filesystem;

constexpr float panel_width = 380.0f;

// A 40-frame roll with its scan file, opened as the window opens it, a copy
// of the generated roll so that the saves stay in the benchmark's folder;
// every frame analysed as the frame processor leaves it.
struct TabRoll {
  fs::path folder = bench_dir("processing-tab");
  RollSession roll;
  TabRoll() {
    ostrel::testing::TestRollOptions o;
    o.name = "bench-processing-tab-40";
    o.frame_count = 40;
    o.reduced_only = true;
    o.dense_cycle = 5;
    const ostrel::testing::TestRoll made = ostrel::testing::make_test_roll(o).value();
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy(made.folder, folder, fs::copy_options::recursive);
    roll = load_library_roll(folder, 1, NewRollDefaults{}, ExifDefaults{}, system_clock()).value();
    roll.roll_base = std::array<float, 3>{200, 150, 110};
    for (const pipeline::FrameSpan& f : roll.frames) {
      FrameAnalysis a;
      a.centre = f.center_x;
      legacy::ChannelHistograms h{};
      for (size_t c = 0; c < 3; ++c)
        for (size_t k = 300; k < 2600; ++k) h[c][k] = static_cast<uint32_t>((k * (f.number + c)) % 97);
      a.histograms = PackedHistograms(h);
      a.grid = ostrel::testing::negative_cell_grid(static_cast<float>(f.number % 9));
      take_frame_analysis(roll, f.number, std::move(a));
    }
    roll.selected = {roll.frames[4].number, roll.frames[5].number, roll.frames[6].number};
  }
  ~TabRoll() { fs::remove_all(folder); }
};

struct Bench {
  BenchImGui imgui;
  std::unique_ptr<AppState> app = bench_app_state();
  Bench() { app->main_tab = MainTab::Processing; }
  template <typename Draw>
  void frame(Draw draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(1100, 0));
    ImGui::SetNextWindowSize(ImVec2(panel_width, 1000));
    ImGui::Begin("##side panel");
    draw();
    ImGui::End();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
};

// A new press of D or L in every update: the density steps up and back, so
// that every update changes the correction, applies it and saves.
void colour_key_updates(benchmark::State& state, bool keys) {
  Bench bench;
  TabRoll tab;
  ImGuiIO& io = ImGui::GetIO();
  bool denser = false;
  int64_t changes = 0;
  for (auto _ : state) {
    if (keys) {
      denser = !denser;
      io.KeysDown[GLFW_KEY_D] = denser;
      io.KeysDown[GLFW_KEY_L] = !denser;
    }
    const float before = finetune_correction(tab.roll).d;
    bench.frame([&] { handle_edit_keys(*bench.app, &tab.roll); });
    if (finetune_correction(tab.roll).d != before) ++changes;
  }
  if (tab.roll.save_failure) state.SkipWithError(tab.roll.save_failure->c_str());
  if (keys && changes != state.iterations()) state.SkipWithError("not every update changed the correction");
  state.counters["changes"] = static_cast<double>(changes);
}

void BM_ColourKeyApplyAndSave(benchmark::State& state) { colour_key_updates(state, true); }
BENCHMARK(BM_ColourKeyApplyAndSave)->Unit(benchmark::kMicrosecond);

void BM_UpdateWithoutKeysReference(benchmark::State& state) { colour_key_updates(state, false); }
BENCHMARK(BM_UpdateWithoutKeysReference)->Unit(benchmark::kMicrosecond);

// The write the key's update ends with, alone: "session.json" of the same
// roll through the durable writer.
void BM_SessionWriteAloneReference(benchmark::State& state) {
  TabRoll tab;
  const SessionJson record = roll_record_of(tab.roll);
  for (auto _ : state) {
    auto written = write_session_json(tab.folder, record);
    if (!written.ok()) state.SkipWithError(written.error().message.c_str());
  }
}
BENCHMARK(BM_SessionWriteAloneReference)->Unit(benchmark::kMicrosecond);

void BM_ProcessingTab40Frames(benchmark::State& state) {
  Bench bench;
  TabRoll tab;
  for (auto _ : state) bench.frame([&] { draw_processing_panel(processing_panel_parts(*bench.app), tab.roll, panel_width - 16.0f); });
}
BENCHMARK(BM_ProcessingTab40Frames)->Unit(benchmark::kMicrosecond);

void BM_EmptySidePanelReference(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) bench.frame([] {});
}
BENCHMARK(BM_EmptySidePanelReference)->Unit(benchmark::kMicrosecond);

}  // namespace
