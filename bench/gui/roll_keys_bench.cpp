// Saving an open roll and one keyboard step, each beside a reference on the
// same data in the same run:
// - save_roll_session on a 40-frame roll whose frames carry edit histories,
//   against write_session_json of the same record alone (the cost of
//   rebuilding the record beside the write; target under 5 ms);
// - the key handling of one update with a roll open and an arrow pressed,
//   against the same update without a roll (target under 0.2 ms).
#include "bench_dir.h"
#include "bench_imgui.h"
#include "gui/app/app_state.h"
#include "gui/app/edit_keys.h"
#include "gui/roll/roll_record.h"
#include "records/session.h"

#include <benchmark/benchmark.h>
#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <filesystem>
#include <optional>

namespace {

using namespace ostrel;
using namespace ostrel::gui;
namespace fs = std::filesystem;

// 40 frames, each with names, corrections, a turn and a history of eight
// recorded edits.
RollSession roll_with_histories(const fs::path& folder) {
  RollSession roll;
  roll.folder = folder;
  fs::create_directories(folder);
  for (uint32_t n = 1; n <= 40; ++n) {
    const uint32_t start = 300 + (n - 1) * 5800;
    roll.frames.push_back({static_cast<float>(start + 2880), start, start + 5760, n, true});
    roll.frame_names[n] = "frame " + std::to_string(n);
    roll.frame_corrections[n] = Correction{0.2f, 0.1f, -0.1f, 1.0f, 1.05f};
    roll.quarter_turns[n] = static_cast<uint8_t>(n % 4 == 0 ? 1 : n % 4);
    std::vector<FrameOp> ops;
    for (uint64_t k = 0; k < 8; ++k)
      ops.push_back(FrameOp{n * 10 + k, k % 3 == 0, DensityEdit{0.1f * static_cast<float>(k)}});
    roll.frame_ops[n] = std::move(ops);
  }
  roll.next_frame_number = 41;
  roll.session = roll_record_of(roll);
  return roll;
}

void BM_SaveRollSession(benchmark::State& state) {
  const fs::path folder = bench_dir("roll-save");
  RollSession roll = roll_with_histories(folder);
  for (auto _ : state) {
    auto saved = save_roll_session(roll);
    if (!saved.ok()) state.SkipWithError(saved.error().message.c_str());
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_SaveRollSession)->Unit(benchmark::kMicrosecond);

void BM_WriteSessionJsonReference(benchmark::State& state) {
  const fs::path folder = bench_dir("roll-save-reference");
  const RollSession roll = roll_with_histories(folder);
  const SessionJson record = roll_record_of(roll);
  for (auto _ : state) {
    auto saved = write_session_json(folder, record);
    if (!saved.ok()) state.SkipWithError(saved.error().message.c_str());
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_WriteSessionJsonReference)->Unit(benchmark::kMicrosecond);

// One update's key handling in a bare ImGui context, the Right arrow going
// down in every other frame.
void key_frames(benchmark::State& state, bool with_roll) {
  BenchImGui imgui;
  ImGuiIO& io = ImGui::GetIO();
  {
    AppState app(CreationContext{std::nullopt, false, 1.0f, RepaintHandle{}}, bench_startup_inputs());
    app.main_tab = MainTab::Processing;
    RollSession roll = roll_with_histories(bench_dir("roll-keys"));
    roll.grid_columns = 5;
    bool down = false;
    for (auto _ : state) {
      io.KeysDown[GLFW_KEY_RIGHT] = down = !down;
      ImGui::NewFrame();
      handle_edit_keys(app, with_roll ? &roll : nullptr);
      ImGui::EndFrame();
      benchmark::DoNotOptimize(roll.selected);
    }
    fs::remove_all(roll.folder);
  }
}

void BM_KeyStepWithRoll(benchmark::State& state) { key_frames(state, true); }
BENCHMARK(BM_KeyStepWithRoll)->Unit(benchmark::kMicrosecond);

void BM_KeyStepWithoutRollReference(benchmark::State& state) { key_frames(state, false); }
BENCHMARK(BM_KeyStepWithoutRollReference)->Unit(benchmark::kMicrosecond);

}  // namespace
