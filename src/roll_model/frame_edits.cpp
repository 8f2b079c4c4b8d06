/*
 * Applies or undoes one recorded edit by reading the frame's present state, changing the one
 * aspect the edit names and writing the state back through a single setter. Levels and corrections
 * go through set_frame_grade, turns and mirrors through set_frame_orientation. The two lookups
 * above it supply what counts as the frame's own levels and as its default turn.
 */
#include "roll_model/frame_edits.h"

#include "roll_model/frame_levels.h"
#include "roll_model/frame_orientation.h"

#include <type_traits>
#include <variant>

namespace ostrel::gui {

std::optional<std::array<LevelsSnap, 4>> frame_own_levels(const RollModel& roll, uint32_t frame) {
  if (roll.colour_edited.count(frame) == 0) return std::nullopt;
  const auto it = roll.frame_levels.find(frame);
  if (it == roll.frame_levels.end()) return std::nullopt;
  return stored_levels(it->second);
}

uint8_t automatic_turn(const RollModel& roll, uint32_t frame) {
  if (!roll.auto_rotate) return 0;
  const auto it = roll.orientation_results.find(frame);
  // The negated comparison also rejects a NaN confidence.
  if (it == roll.orientation_results.end() || !(it->second.confidence >= 0.5f)) return 0;
  return it->second.class_index % 4;
}

void reapply_frame_edits(RollModel& roll, uint32_t frame, const EditOp& op, bool on) {
  // The setters take a whole grade or a whole orientation, so the current values are gathered
  // first; otherwise changing density, for example, would reset the colours.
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
          // Without levels, set_frame_grade takes the frame out of colour_edited and returns it to
          // automatic levels.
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
          correction.contrast = on ? edit.value : 1.0f;
        } else if constexpr (std::is_same_v<T, TurnEdit>) {
          grade = false;
          turns = on ? edit.quarter_turns : automatic_turn(roll, frame);
          by_hand = on;
        } else if constexpr (std::is_same_v<T, FlipHEdit>) {
          grade = false;
          flip_h = on;
        } else {
          // An edit kind with no branch of its own lands here, so a kind added to EditOp needs a
          // branch above or it would switch this mirror.
          grade = false;
          flip_v = on;
        }
      },
      op);
  if (grade) set_frame_grade(roll, frame, own, correction);
  else set_frame_orientation(roll, frame, turns, flip_h, flip_v, by_hand);
}

}  // namespace ostrel::gui
