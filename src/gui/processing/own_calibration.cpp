/*
 * Offers a button that gives frames levels from their own calibration, and stores those levels as
 * colour edits. draw_own_calibration first narrows the targets to the frames that qualify, then
 * decides whether the button is shown and whether it is enabled, and finally runs the single-frame
 * or the many-frame path. Both paths record an undo step before storing levels and save at the
 * end.
 */
#include "gui/processing/own_calibration.h"

#include "gui/processing/processing_panel.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history_steps.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>

namespace ostrel::gui {

std::vector<uint32_t> own_calibration_frames(const RollSession& roll, const std::vector<uint32_t>& targets) {
  // For process 0 only frames using the levels method qualify; for other processes every target
  // does.
  if (roll_process(roll) != 0) return targets;
  std::vector<uint32_t> frames;
  for (const uint32_t n : targets)
    if (frame_method(roll, n) == ColourMethod::levels) frames.push_back(n);
  return frames;
}

bool own_calibration_shown(const RollSession& roll, const std::vector<uint32_t>& frames) {
  // An empty roll has no frames to judge by, so the roll's own method and process decide.
  if (roll.frames.empty()) return roll.roll_method == ColourMethod::levels || roll_process(roll) != 0;
  return !frames.empty();
}

bool own_calibration_possible(const RollSession& roll) {
  const uint8_t process = roll_process(roll);
  // With a process above 1 the button can be shown yet stays disabled.
  return roll.roll_base.has_value() && process <= 1;
}

std::string own_calibration_hover(const RollSession& roll, size_t frames) {
  // `frames` counts the qualifying frames: five selected with three on levels reads "the 3
  // selected frames".
  const std::string subject =
      roll.selected.empty() ? std::string("every frame on the roll") : fmt::format("the {} selected frames", frames);
  return fmt::format("Each frame's own calibration for {}: its dense end sets its black point, the roll its balance",
                     subject);
}

Result<void> apply_own_calibration_single(RollSession& roll, uint32_t frame) {
  const std::optional<legacy::FrameLevels> levels = frame_own_calibration_levels(roll, frame);
  // Leaving before the snapshot means a frame without levels adds no empty undo step and causes no
  // save.
  if (!levels) return {};
  push_undo_snapshot_now(roll, EditKind::Grade, true);
  store_frame_levels(roll, frame, *levels);
  roll.colour_edited.insert(frame);
  return save_roll_session(roll);
}

Result<void> apply_own_calibration_frames(RollSession& roll, const std::vector<uint32_t>& frames) {
  // One snapshot before the loop lets a single undo take back the whole batch. Frames that yield
  // no levels are skipped without stopping the others.
  push_undo_snapshot_now(roll, EditKind::Grade, false);
  for (const uint32_t n : frames) {
    refresh_frame_autolevels(roll, n);
    const std::optional<legacy::FrameLevels> levels = frame_own_calibration_levels(roll, n);
    if (!levels) continue;
    store_frame_levels(roll, n, *levels);
    roll.colour_edited.insert(n);
  }
  return save_roll_session(roll);
}

void draw_own_calibration(RollSession& roll, const std::vector<uint32_t>& targets, bool single, Result<void>& saved) {
  const std::vector<uint32_t> frames = own_calibration_frames(roll, targets);
  if (!own_calibration_shown(roll, frames)) return;
  const bool possible = own_calibration_possible(roll);
  // `single` requires a non-empty selection, since the first selected frame is dereferenced on a
  // press.
  if (single) {
    const char* hover = possible ? own_calibration_single_hover : own_calibration_needs;
    if (ui::button(own_calibration_label, ImVec2(0, 0), possible, hover))
      saved = apply_own_calibration_single(roll, *roll.selected.begin());
    return;
  }
  const std::string hover = possible ? own_calibration_hover(roll, frames.size()) : own_calibration_needs;
  if (ui::button(own_calibration_label, ImVec2(0, 0), possible && !frames.empty(), hover.c_str()))
    saved = apply_own_calibration_frames(roll, frames);
}

}  // namespace ostrel::gui
