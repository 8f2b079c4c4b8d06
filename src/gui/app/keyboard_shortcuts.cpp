/*
 * Turns key presses, already read by the caller, into edits of a roll or a correction, and
 * supplies the text of the shortcut list. Nothing here asks the keyboard: the keys arrive as
 * flags, or the call itself stands for the key. Changes act on the session passed in, except
 * closing the roll, which is only queued.
 */
#include "gui/app/keyboard_shortcuts.h"

#include "gui/focus/focus_work.h"
#include "gui/roll/frame_removal_steps.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history_steps.h"

#include <fmt/format.h>

#include <algorithm>

namespace ostrel::gui {
namespace {

constexpr const char* command_key = "Ctrl";

// +1 when only the first key of a pair was pressed, -1 for the second, 0
// for neither or both.
float pair_step(bool plus, bool minus) { return static_cast<float>(plus ? 1 : 0) - static_cast<float>(minus ? 1 : 0); }

}  // namespace

std::vector<std::pair<std::string, std::string>> shortcuts_list() {
  // The pattern is a run-time argument, so fmt::runtime is needed to get past fmt's compile-time
  // format check.
  const auto with_ctrl = [](const char* pattern) { return fmt::format(fmt::runtime(pattern), command_key); };
  return {
      {with_ctrl("{} + B"), "Toggle scan history"},
      {with_ctrl("{} + I"), "Import / export library"},
      {with_ctrl("{} + A"), "Select all frames"},
      {with_ctrl("{} + R"), "Rotate frame clockwise"},
      {with_ctrl("{} + Shift + R"), "Rotate frame anticlockwise"},
      {with_ctrl("{} + E"), "Flip frame horizontally"},
      {with_ctrl("{} + Shift + E"), "Flip frame vertically"},
      {with_ctrl("{} + Z"), "Undo the last edit"},
      {with_ctrl("{} + Shift + Z"), "Redo"},
      {"Delete / Backspace", "Delete selected frame, or the edits selected in the History"},
      {"Enter", "Open selected frame"},
      {"Esc", "Close frame / clear selection / clear the Scan view"},
      {"Arrows  (Shift: extend)", "Move selection"},
      {with_ctrl("{} + Arrows"), "Shift frame window 25 px"},
      {"F", "Restore the default zoom"},
      {with_ctrl("{} + /"), "About Ostrel and this list"},
  };
}

Correction corrected_by_keys(Correction c, const CorrectionKeys& keys) {
  // Shift reverses every step: red alone takes 0.1 from c, Shift with red adds 0.1.
  const float s = keys.shift ? -1.0f : 1.0f;
  c.c = std::clamp(c.c + 0.1f * s * pair_step(keys.cyan, keys.red), -30.0f, 30.0f);
  c.m = std::clamp(c.m + 0.1f * s * pair_step(keys.magenta, keys.green), -30.0f, 30.0f);
  c.y = std::clamp(c.y + 0.1f * s * pair_step(keys.yellow, keys.blue), -30.0f, 30.0f);
  c.d = std::clamp(c.d + 1.0f * s * pair_step(keys.denser, keys.lighter), -30.0f, 30.0f);
  // Unlike the four values above, contrast is clamped only when a step is made, so idle keys leave
  // a value outside 0.5 to 5 as it is.
  if (const float grade = s * pair_step(keys.harder, keys.softer); grade != 0.0f)
    c.contrast = std::clamp(c.contrast + 0.05f * grade, 0.5f, 5.0f);
  // Comes last, so clear wins over any step made in the same call.
  if (keys.clear) c = Correction{};
  return c;
}

Result<void> delete_selected_frames(RollSession& roll) {
  std::vector<uint32_t> removed;
  // A frame numbered 0 is never removed, even if 0 is in the selection.
  for (const pipeline::FrameSpan& f : roll.frames)
    if (f.number != 0 && roll.selected.count(f.number) != 0) removed.push_back(f.number);
  // Leaves before the snapshot, so that an empty selection adds no undo step and saves nothing.
  if (removed.empty()) return {};
  // One step, so that Undo brings the frames back with all their edits.
  push_undo_snapshot_now(roll, EditKind::Frames, false);
  drop_frames_and_follow(roll, removed);
  return save_roll_session(roll);
}

// Each call undoes one level only: heal mode, then the opened frame, then the selection, then the
// roll itself.
void escape_step(RollSession& roll, MainTab tab, std::vector<RollAction>& queued_actions) {
  if (roll.opened_frame && roll.heal_mode) {
    roll.heal_mode = false;
  } else if (roll.opened_frame) {
    roll.opened_frame.reset();
    drop_focus_render(roll);
  } else if (!roll.selected.empty()) {
    roll.selected.clear();
  } else if (tab == MainTab::Scan) {
    queued_actions.push_back(RollAction{RollActionKind::close_current_roll, std::monostate{}});
  }
}

}  // namespace ostrel::gui
