/*
 * Computes the grid's geometry and applies its clicks, renames and suggested turns to the roll.
 * The cell size comes from the stored zoom, limited by the widest preview; the layout is built
 * from it, and each cell's origin from the layout. Selection changes stay in memory, while renames
 * and applied turns end in a save.
 */
#include "gui/frame_view/frame_grid.h"

#include "gui/frame_view/frame_navigation.h"
#include "gui/frame_view/roll_frame_work.h"
#include "roll_model/frame_lookup.h"
#include "gui/roll/frame_orientation_steps.h"
#include "roll_model/frame_selection.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history_steps.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ostrel::gui {

float widest_preview(const RollSession& roll) {
  int widest = 0;
  for (const auto& [key, picture] : frame_work(roll).frame_pictures) widest = std::max(widest, picture.width);
  return frame_work(roll).frame_pictures.empty() ? 360.0f : static_cast<float>(widest);
}

void zoom_grid_cells(RollSession& roll, float factor, float widest) {
  if (factor == 1.0f || !std::isfinite(factor) || factor <= 0.0f) return;
  // The upper bound is never below the minimum, which std::clamp requires, even when all previews
  // are narrower than 80.
  roll.grid_cell_size = std::clamp(roll.grid_cell_size * factor, grid_cell_min, std::max(grid_cell_min, widest));
}

// Limits only what is shown; the stored size stays, so wider previews arriving later bring the
// chosen zoom back.
float shown_cell_size(const RollSession& roll, float widest) {
  return std::min(roll.grid_cell_size, std::max(grid_cell_min, widest));
}

GridLayout grid_layout(float available, float cell, size_t count) {
  GridLayout g;
  g.cell = cell;
  // n cells need n - 1 gaps, so one gap is added to the width before dividing. For 700 points and
  // cells of 160, 708 / 168 gives 4 columns, and the 60 points left over make 3 spacings of 20.
  const float fit = std::floor((available + grid_gap) / (grid_gap + cell));
  g.columns = fit >= 1.0f && std::isfinite(fit) ? static_cast<uint64_t>(fit) : 1;
  // No more columns than frames: two such cells sit at the two edges of the 700 points. An empty
  // grid keeps one column, so the divisions by columns hold.
  g.columns = std::min<uint64_t>(g.columns, std::max<size_t>(count, 1));
  g.spacing =
      g.columns >= 2
          ? std::max(grid_gap, (available - static_cast<float>(g.columns) * cell) / static_cast<float>(g.columns - 1))
          : 0.0f;
  // Rounds up: 10 frames in 4 columns take 3 rows, and the height is 3 * 178 + 2 * 8 = 550.
  g.rows = (count + g.columns - 1) / g.columns;
  const float r = static_cast<float>(g.rows);
  g.height = r * (cell + grid_name_height) + std::max(r - 1.0f, 0.0f) * grid_gap;
  return g;
}

// Only the space between columns stretches; rows stay grid_gap apart, matching the layout's
// height.
ImVec2 grid_cell_origin(const GridLayout& layout, size_t index) {
  const auto column = static_cast<float>(index % layout.columns);
  const auto row = static_cast<float>(index / layout.columns);
  return {column * (layout.cell + layout.spacing), row * (layout.cell + grid_name_height + grid_gap)};
}

uint8_t suggested_turn(const RollSession& roll, uint32_t frame) {
  const auto detection = roll.orientation_results.find(frame);
  if (detection == roll.orientation_results.end()) return 0;
  const auto turns = roll.quarter_turns.find(frame);
  const int current = turns == roll.quarter_turns.end() ? 0 : turns->second;
  // Adding 4 before the last remainder keeps the result in 0..3: detected 0 on a frame turned by 1
  // gives 3, a quarter turn anticlockwise.
  return static_cast<uint8_t>(((detection->second.class_index - current) % 4 + 4) % 4);
}

std::string badge_text(uint8_t turn) { return turn == 2 ? "180°" : "90°"; }

// Meant for 1 to 3; anything but 1 or 2 reads as anticlockwise, so callers leave out 0.
std::string suggested_turn_words(uint8_t turn) {
  return turn == 1 ? "rotate 90° clockwise" : turn == 2 ? "rotate 180°" : "rotate 90° anticlockwise";
}

std::string badge_hover(uint8_t turn, float confidence) {
  return fmt::format("Suggested: {} ({:.0f}%), click to apply", suggested_turn_words(turn), confidence * 100.0f);
}

Result<void> apply_suggested_turn(RollSession& roll, uint32_t frame) {
  const auto detection = roll.orientation_results.find(frame);
  if (detection == roll.orientation_results.end()) return {};
  push_undo_snapshot_now(roll, EditKind::Orientation, false);
  const auto mirrors = roll.mirrors.find(frame);
  const std::pair<bool, bool> mirrored = mirrors == roll.mirrors.end() ? std::pair{false, false} : mirrors->second;
  // Sets the detected turn itself, not the difference shown on the badge. The mirrors are read and
  // passed back because the orientation is set as a whole.
  set_frame_orientation_and_follow(roll, frame, detection->second.class_index % 4, mirrored.first, mirrored.second, true);
  return save_roll_session(roll);
}

void apply_grid_click(RollSession& roll, const GridClick& click, bool shift, bool ctrl, bool alt) {
  const uint32_t frame = click.frame;
  if (click.double_click) {
    open_frame(roll, frame);
    return;
  }
  // Shift counts only on its own; together with Ctrl the click toggles.
  if (shift && !ctrl && !alt) {
    extend_frame_selection(roll, frame);
    return;
  }
  if (ctrl) {
    if (!roll.selected.erase(frame)) roll.selected.insert(frame);
  } else {
    roll.selected = {frame};
  }
  // A Ctrl click that deselects a frame still makes it the anchor and the last clicked.
  roll.selection_anchor = frame;
  roll.last_clicked = frame;
}

void drop_missing_open_frame(RollSession& roll) {
  if (!roll.opened_frame) return;
  const uint32_t open = *roll.opened_frame;
  if (find_frame(roll.frames, open) == nullptr) roll.opened_frame.reset();
}

void clear_grid_selection(RollSession& roll) {
  roll.selected.clear();
  roll.selection_anchor.reset();
  roll.last_clicked.reset();
}

Result<void> apply_frame_renames(RollSession& roll, const std::vector<FrameRename>& renames) {
  bool named = false;
  for (const FrameRename& r : renames) {
    // Renames of frames no longer listed are passed over and do not cause a save by themselves.
    if (find_frame(roll.frames, r.frame) == nullptr) continue;
    if (r.text.empty()) roll.frame_names.erase(r.frame);
    else roll.frame_names[r.frame] = r.text;
    named = true;
  }
  return named ? save_roll_session(roll) : Result<void>{};
}

}  // namespace ostrel::gui
