// The roll's upkeep and its frame list replacement, each beside a reference
// in the same run:
// - `draw_roll_grid` on an idle, fully analysed 40-frame roll, against an
//   empty update of the same toolkit context and AppState (target: the
//   upkeep adds under 0.5 ms an update);
// - the frame list of a replacement, 40 old frames and 40 detected ones,
//   against sorting a copy of the same 80 frames (target under 50 µs).
#include "bench_dir.h"
#include "gui/app/app_state.h"
#include "gui/app/roll_upkeep.h"
#include "gui/roll/frame_list_replace_steps.h"
#include "gui/roll/legacy_analysis_job.h"
#include "gui/roll/roll_base_job.h"
#include "pipeline/scan_file/scan_writer.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

using namespace ostrel;
using namespace ostrel::gui;

constexpr uint32_t frame_count = 40;
constexpr float pitch = 1000.0f;

std::vector<pipeline::FrameSpan> frames_from(float first, uint32_t number_from) {
  std::vector<pipeline::FrameSpan> frames;
  for (uint32_t i = 0; i < frame_count; ++i) {
    const float centre = first + static_cast<float>(i) * pitch * 1.1f;
    const auto start = static_cast<uint32_t>(centre - pitch / 2);
    frames.push_back(
        {centre, start, start + static_cast<uint32_t>(pitch), number_from == 0 ? 0 : number_from + i, false});
  }
  return frames;
}

// A roll whose film base, analysis and frame levels all fit its frames, so
// that an update finds nothing to do.
RollSession idle_roll(const std::filesystem::path& folder) {
  RollSession roll;
  roll.folder = folder;
  std::filesystem::create_directories(folder);
  auto layout = pipeline::create_scan_file(folder / "image.tiff", 512);
  auto opened = pipeline::open_live_scan_file(folder / "image.tiff", layout.value());
  roll.scan = opened.value();
  roll.frame_length_px = pitch;
  roll.frames = frames_from(1000, 1);
  roll.next_frame_number = frame_count + 1;
  const uint32_t width = roll.frames.back().x_end + 2000;
  roll.roll_length->store(width);
  roll.roll_base = std::array<float, 3>{200, 150, 110};
  roll.roll_base_key = *frame_set_key(roll.frames, width);
  roll.roll_method = ColourMethod::legacy;
  roll.analysis_key = complete_frames(roll.frames, width).key;
  roll.heat_maps_open = true;
  for (const pipeline::FrameSpan& f : roll.frames) {
    roll.frame_analysis[f.number] = FrameAnalysis{f.center_x, {}, std::nullopt};
    roll.frame_levels[f.number] = identity_levels();
    roll.autolevel_inputs[f.number] = {f.center_x, 200, 150, 110};
  }
  roll.selected = {3, 4};
  return roll;
}

struct Context {
  Context() {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1500, 1000);
    io.DeltaTime = 1.0f / 60.0f;
    StartupInputs inputs;
    inputs.scanner_lister = [] { return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>({}); };
    app = std::make_unique<AppState>(CreationContext{std::nullopt, true, 1.0f, RepaintHandle()}, std::move(inputs));
  }
  ~Context() {
    app.reset();
    ImGui::DestroyContext(ctx);
  }
  ImGuiContext* ctx = nullptr;
  std::unique_ptr<AppState> app;
};

void BM_RollUpkeep(benchmark::State& state) {
  Context c;
  const std::filesystem::path folder = bench_dir("roll-upkeep");
  c.app->rolls.push_back(idle_roll(folder));
  RollSession& roll = c.app->rolls.back();
  const bool upkeep = state.range(0) != 0;
  for (auto _ : state) {
    ImGui::NewFrame();
    if (upkeep) draw_roll_grid(roll, *c.app->textures, c.app->processing_profiles, false, c.app->repaint, false);
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
  if (upkeep && (roll_base_slot(roll).job.running() || roll.analysis_job.running()))
    state.SkipWithError("the roll was not idle: a job started");
  c.app->rolls.clear();
  std::filesystem::remove_all(folder);
}
// 0: an empty update (the reference); 1: the upkeep of the idle roll.
BENCHMARK(BM_RollUpkeep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FrameListReplace(benchmark::State& state) {
  const std::vector<pipeline::FrameSpan> old_frames = frames_from(1000, 1);
  const std::vector<pipeline::FrameSpan> detected = frames_from(1300, 0);
  const bool replace = state.range(0) != 0;
  for (auto _ : state) {
    uint32_t next = frame_count + 1;
    if (replace) {
      benchmark::DoNotOptimize(replaced_frame_list(old_frames, detected, pitch, true, next));
    } else {
      std::vector<pipeline::FrameSpan> all = old_frames;
      all.insert(all.end(), detected.begin(), detected.end());
      std::stable_sort(all.begin(), all.end(), [](const pipeline::FrameSpan& a, const pipeline::FrameSpan& b) {
        return a.center_x < b.center_x;
      });
      benchmark::DoNotOptimize(all);
    }
  }
}
// 0: sorting the 80 frames (the reference); 1: the replacement's list.
BENCHMARK(BM_FrameListReplace)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
