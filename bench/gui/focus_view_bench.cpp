// The focus view on a 5,760 × 3,840 frame, each beside a reference on the
// same data in the same run:
// - the source search for one new spot of radius 24 (read at level 2),
//   against reading its window alone (target under 5 ms);
// - the click path of heal mode, one spot added (source search, undo
//   step, save) and removed again, against the two saves alone (target
//   under 20 ms);
// - one interface frame with the view open on the frame in heal mode with
//   100 spots drawn, against an empty frame (target under 16 ms).
// The heal preview's own cost is the heal job's, measured in heal_jobs_bench.
#include "bench_dir.h"
#include "bench_imgui.h"
#include "full_frame_roll.h"
#include "gui/focus/focus_edits.h"
#include "gui/focus/focus_view.h"
#include "gui/focus/heal_source.h"
#include "gui/frame_view/focus_canvas.h"
#include "gui/roll/roll_record.h"
#include "pipeline/scan_file/scan_readers.h"
#include "test_roll.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using namespace ostrel;
using namespace ostrel::gui;
namespace fs = std::filesystem;

struct FocusBenchRoll {
  FocusBenchRoll() {
    FullFrameRoll made = make_full_frame_roll("focus-bench");
    test_roll = made.roll;
    const auto& f = test_roll.frames[0];
    roll.id = 1;
    roll.folder = bench_dir("focus");
    fs::create_directories(roll.folder);
    roll.scan = made.scan;
    roll.frame_length_px = 5760.0f;
    roll.roll_length->store(test_roll.width);
    roll.frames.push_back({static_cast<float>(f.x_start + f.x_end) / 2.0f, f.x_start, f.x_end, 1, true});
  }
  ~FocusBenchRoll() {
    std::error_code ec;
    fs::remove_all(roll.folder, ec);
  }
  HealSourceQuery query() const {
    const pipeline::FrameSpan& f = roll.frames[0];
    return {f.center_x + 310.0f,
            1700.0f,
            24.0f,
            std::max(0.0f, f.center_x - 2880.0f),
            f.center_x + 2880.0f,
            3840.0f,
            roll.scan->loaded_levels - 1};
  }
  ostrel::testing::TestRoll test_roll;
  RollSession roll;
};

FocusBenchRoll& bench_roll() {
  static FocusBenchRoll r;
  return r;
}

// Arg 0: the search; arg 1: the read of its window alone.
void BM_HealSourceSearch(benchmark::State& state) {
  FocusBenchRoll& b = bench_roll();
  const HealSourceQuery q = b.query();
  const HealWindowReader read = scan_window_reader(*b.roll.scan);
  const HealSourceArea area = heal_source_area(q.x, q.y, q.r, q.frame_left, q.frame_right, q.scan_height, q.top_level);
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(find_heal_source(q, b.roll.session.heal_spots, read));
    } else {
      benchmark::DoNotOptimize(read(area.level, static_cast<uint32_t>(area.x0), static_cast<uint32_t>(area.y0),
                                    static_cast<uint32_t>(area.x1 - area.x0),
                                    static_cast<uint32_t>(area.y1 - area.y0)));
    }
  }
}
BENCHMARK(BM_HealSourceSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Arg 0: a spot added and removed as two clicks do; arg 1: the two saves.
void BM_HealClickPath(benchmark::State& state) {
  FocusBenchRoll& b = bench_roll();
  RollSession& roll = b.roll;
  const HealWindowReader read = scan_window_reader(*roll.scan);
  for (auto _ : state) {
    if (state.range(0) == 0) {
      (void)add_heal_spot(roll, 1, {0.55f, 0.45f}, read);
      (void)remove_heal_spot(roll, roll.session.heal_spots.size() - 1);
    } else {
      (void)save_roll_session(roll);
      (void)save_roll_session(roll);
    }
  }
  roll.undo_stack.clear();
}
BENCHMARK(BM_HealClickPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Arg 0: an empty frame; arg 1: the focus view open in heal mode.
void BM_FocusFrame(benchmark::State& state) {
  FocusBenchRoll& b = bench_roll();
  BenchImGui imgui;
  std::unique_ptr<AppState> app = bench_app_state();
  app->main_tab = MainTab::Processing;
  RollSession& roll = b.roll;
  const std::vector<Spot> kept = roll.session.heal_spots;
  // Switched off, so that the frame starts no heal job: the view's own
  // drawing and hit testing is what is measured.
  const pipeline::FrameSpan& f = roll.frames[0];
  for (int i = 0; i < 100; ++i)
    roll.session.heal_spots.push_back(Spot{f.center_x - 2500.0f + 50.0f * static_cast<float>(i),
                                           300.0f + 30.0f * static_cast<float>(i % 100), 24.0f, 60.0f, 0.0f,
                                           static_cast<uint64_t>(i + 1), true});
  roll.opened_frame = 1;
  roll.heal_mode = true;
  ImGui::GetIO().MousePos = ImVec2(600, 500);
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 1000));
    ImGui::Begin("##bench");
    if (state.range(0) == 1)
      show_focus_view(focus_canvas(*app->textures, app->paint_arena, app->repaint, roll, 0), roll, 0, ImVec2(0, 0), ImVec2(1200, 1000));
    ImGui::End();
    ImGui::Render();
    app->paint_arena.records.clear();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
  roll.session.heal_spots = kept;
  roll.opened_frame.reset();
  roll.heal_mode = false;
}
BENCHMARK(BM_FocusFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
