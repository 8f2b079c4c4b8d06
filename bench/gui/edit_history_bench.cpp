// The edit history and the Finetune correction, each beside a reference on
// the same data in the same run:
// - capture_edit_snapshot plus the Undo and Redo availability check, as the
//   side panel runs them every update, on a 40-frame roll with 200 undo
//   steps, against copying the roll's SessionJson (target under 50 us);
// - apply_finetune_correction to three selected frames, its save included,
//   against write_session_json of the same record (target under 3 ms, so
//   that a drag does not stutter).
#include "bench_dir.h"
#include "gui/roll/finetune_grade.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history_steps.h"
#include "records/session.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

namespace {

using namespace ostrel;
using namespace ostrel::gui;
namespace fs = std::filesystem;

// A roll of 40 frames, each edited: own levels, a correction, a turn, a
// mirror, its edit list; and a dozen heal spots.
RollSession edited_roll(const fs::path& folder) {
  RollSession roll;
  roll.folder = folder;
  for (uint32_t k = 0; k < 40; ++k) {
    const uint32_t n = k + 1;
    const uint32_t start = 256 + k * 6000;
    roll.frames.push_back({static_cast<float>(start + 2880), start, start + 5760, n, true});
    legacy::FrameLevels levels;
    levels.channels[1] = {static_cast<float>(k), 1.1f, 240.0f, 0.02f};
    roll.frame_levels[n] = levels;
    roll.colour_edited.insert(n);
    roll.frame_corrections[n] = Correction{0.1f, -0.1f, 0.0f, 0.2f, 1.1f};
    roll.quarter_turns[n] = static_cast<uint8_t>(1 + k % 3);
    roll.turned_by_hand.insert(n);
    roll.mirrors[n] = {true, false};
    roll.frame_ops[n] = {FrameOp{3 * n, false, LevelsEdit{}}, FrameOp{3 * n + 1, false, DensityEdit{0.2f}},
                         FrameOp{3 * n + 2, false, TurnEdit{static_cast<uint8_t>(1 + k % 3)}}};
  }
  for (uint64_t i = 0; i < 12; ++i)
    roll.session.heal_spots.push_back(Spot{1000.0f + 500.0f * i, 400, 12, 20, 0, 200 + i, false});
  roll.session = roll_record_of(roll);
  return roll;
}

void BM_EditSnapshotAndAvailability(benchmark::State& state) {
  RollSession roll = edited_roll(bench_dir("edit-history"));
  // 200 steps that differ from now only in the last frame's correction, so
  // that the check compares every frame before it finds the difference.
  for (int i = 0; i < 200; ++i) {
    UndoSnapshot step = capture_edit_snapshot(roll);
    step.frames.at(40).correction.d = static_cast<float>(i);
    roll.undo_stack.push_back(std::move(step));
  }
  for (auto _ : state) {
    const UndoSnapshot now = capture_edit_snapshot(roll);
    const bool undo = undo_available(roll, now);
    const bool redo = redo_available(roll, now);
    benchmark::DoNotOptimize(undo);
    benchmark::DoNotOptimize(redo);
  }
}
BENCHMARK(BM_EditSnapshotAndAvailability)->Unit(benchmark::kMicrosecond);

void BM_CopySessionJsonReference(benchmark::State& state) {
  const RollSession roll = edited_roll(bench_dir("edit-history"));
  for (auto _ : state) {
    SessionJson copy = roll.session;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopySessionJsonReference)->Unit(benchmark::kMicrosecond);

void BM_ApplyFinetuneCorrection(benchmark::State& state) {
  const fs::path folder = bench_dir("finetune");
  fs::create_directories(folder);
  RollSession roll = edited_roll(folder);
  roll.selected = {3, 4, 5};
  float d = 0.0f;
  for (auto _ : state) {
    d += 0.25f;
    Correction correction = finetune_correction(roll);
    correction.d = d;
    if (!apply_finetune_correction(roll, correction).ok()) state.SkipWithError("the roll could not be saved");
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_ApplyFinetuneCorrection)->Unit(benchmark::kMicrosecond);

void BM_WriteSessionJsonReference(benchmark::State& state) {
  const fs::path folder = bench_dir("finetune-ref");
  fs::create_directories(folder);
  RollSession roll = edited_roll(folder);
  const SessionJson record = roll_record_of(roll);
  for (auto _ : state) {
    if (!write_session_json(folder, record).ok()) state.SkipWithError("the record could not be written");
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_WriteSessionJsonReference)->Unit(benchmark::kMicrosecond);

}  // namespace
