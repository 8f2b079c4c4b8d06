/*
 * Switches single edits on or off for a frame and resets frames to their automatic colours. A
 * frame's state is spread over several maps and sets of RollSession keyed by frame number, where a
 * missing entry stands for the default. Switching an edit gathers that state, changes the one part
 * the edit names and hands the result to either the grade or the orientation setter. A reset edits
 * the maps directly, between an undo snapshot taken first and a save made last.
 */
#include "gui/frame_edits.h"

#include "gui/frame_levels.h"
#include "gui/frame_orientation.h"
#include "gui/roll_record.h"
#include "gui/undo_history.h"

#include <type_traits>
#include <variant>

namespace ostrel::gui {

// A stored entry alone is not enough, because frame_levels also holds automatic levels, as the
// reset below writes them. Only membership in colour_edited marks them as the frame's own.
std::optional<std::array<LevelsSnap, 4>> frame_own_levels(const RollSession& roll, uint32_t frame) {
  if (roll.colour_edited.count(frame) == 0) return std::nullopt;
  const auto it = roll.frame_levels.find(frame);
  if (it == roll.frame_levels.end()) return std::nullopt;
  return stored_levels(it->second);
}

uint8_t automatic_turn(const RollSession& roll, uint32_t frame) {
  if (!roll.auto_rotate) return 0;
  const auto it = roll.orientation_results.find(frame);
  // The negated comparison turns away a NaN confidence as well as a low one; exactly 0.5 is
  // accepted.
  if (it == roll.orientation_results.end() || !(it->second.confidence >= 0.5f)) return 0;
  return it->second.class_index % 4;
}

// Switching off gives the default, not the value held before: a density of 0.3 goes to 0. The
// other fields pass through as they were read.
void reapply_frame_edits(RollSession& roll, uint32_t frame, const EditOp& op, bool on) {
  const auto correction_it = roll.frame_corrections.find(frame);
  Correction correction = correction_it == roll.frame_corrections.end() ? Correction{} : correction_it->second;
  std::optional<std::array<LevelsSnap, 4>> own = frame_own_levels(roll, frame);
  const auto turns_it = roll.quarter_turns.find(frame);
  uint8_t turns = turns_it == roll.quarter_turns.end() ? 0 : turns_it->second;
  const auto mirrors_it = roll.mirrors.find(frame);
  auto [flip_h, flip_v] = mirrors_it == roll.mirrors.end() ? std::pair<bool, bool>{false, false} : mirrors_it->second;
  bool by_hand = roll.turned_by_hand.count(frame) != 0;

  bool grade = true;
  std::visit(
      [&](const auto& edit) {
        using T = std::decay_t<decltype(edit)>;
        if constexpr (std::is_same_v<T, LevelsEdit>) {
          own = on ? std::optional(edit.channels) : std::nullopt;
        } else if constexpr (std::is_same_v<T, DensityEdit>) {
          correction.d = on ? edit.value : 0.0f;
        } else if constexpr (std::is_same_v<T, CyanEdit>) {
          correction.c = on ? edit.value : 0.0f;
        } else if constexpr (std::is_same_v<T, MagentaEdit>) {
          correction.m = on ? edit.value : 0.0f;
        } else if constexpr (std::is_same_v<T, YellowEdit>) {
          correction.y = on ? edit.value : 0.0f;
        } else if constexpr (std::is_same_v<T, GradeEdit>) {
          // Contrast is neutral at 1, unlike the density and colour values, which are neutral at
          // 0.
          correction.contrast = on ? edit.value : 1.0f;
        } else if constexpr (std::is_same_v<T, TurnEdit>) {
          grade = false;
          // Without the hand-made turn the frame falls back on its detected orientation, so
          // by_hand has to be cleared along with it.
          turns = on ? edit.quarter_turns : automatic_turn(roll, frame);
          by_hand = on;
        } else if constexpr (std::is_same_v<T, FlipHEdit>) {
          grade = false;
          flip_h = on;
        } else {
          // The last branch takes whatever is left, so a new kind of edit needs its own branch
          // above or it would act as a vertical flip.
          grade = false;
          flip_v = on;
        }
      },
      op);
  if (grade) set_frame_grade(roll, frame, own, correction);
  else set_frame_orientation(roll, frame, turns, flip_h, flip_v, by_hand);
}

Result<void> reset_frame_edits(RollSession& roll, const std::vector<uint32_t>& frames, bool also_roll) {
  // Taken before the loop, so that undo returns to the state with the edits still in place.
  push_undo_snapshot(roll, EditKind::Grade, false);
  for (const uint32_t b : frames) {
    roll.colour_edited.erase(b);
    roll.frame_corrections.erase(b);
    if (const auto ops = roll.frame_ops.find(b); ops != roll.frame_ops.end()) {
      // Turns and flips survive, since the reset concerns colour only; the frame's other
      // operations are dropped.
      std::erase_if(ops->second, [](const FrameOp& op) {
        return !std::holds_alternative<TurnEdit>(op.set) && !std::holds_alternative<FlipHEdit>(op.set) &&
               !std::holds_alternative<FlipVEdit>(op.set);
      });
    }
    if (roll.finetune_frame == b) roll.finetune_correction = Correction{};
    const auto analysis = roll.frame_analysis.find(b);
    // With a cell grid the automatic levels can be worked out now. Otherwise the stored levels are
    // dropped and the frame is queued in levels_pending.
    if (analysis != roll.frame_analysis.end() && analysis->second.grid) {
      refresh_frame_autolevels(roll, b);
      const legacy::FrameLevels levels = effective_frame_levels(roll, b);
      store_frame_levels(roll, b, levels);
      roll.auto_levels[b] = levels;
      if (roll.finetune_frame == b) roll.finetune_levels = levels;
    } else {
      roll.frame_levels.erase(b);
      roll.levels_pending.insert(b);
    }
  }
  if (also_roll) {
    // Without a calibration the roll's levels stay as they are, but its correction is still
    // cleared.
    if (roll.roll_calibration) roll.roll_levels = *roll.roll_calibration;
    roll.roll_correction = Correction{};
  }
  return save_roll_session(roll);
}

}  // namespace ostrel::gui
