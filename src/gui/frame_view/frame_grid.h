// The frame grid's model: the cell size under zoom, where each cell sits,
// the suggested-turn badge of a cell, and what a click, a double click or
// a badge click does to the roll. Drawing is frame_grid_view.h.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

inline constexpr float grid_gap = 8.0f;
inline constexpr float grid_name_height = 18.0f;
inline constexpr float grid_cell_min = 80.0f;

// The widest cached preview in pixels, 360 without any.
float widest_preview(const RollSession& roll);

// Applies a zoom factor (1: none) to the roll's cell size, within 80 and
// max(80, widest).
void zoom_grid_cells(RollSession& roll, float factor, float widest);

// The cell width shown: the roll's size, at most max(80, widest).
float shown_cell_size(const RollSession& roll, float widest);

struct GridLayout {
  uint64_t columns = 1;
  float spacing = 0.0f;  // between columns
  uint64_t rows = 0;
  float cell = 0.0f;    // cell width and image height
  float height = 0.0f;  // the whole grid
};

// The grid for `count` frames across `available` points with cells `cell`
// wide.
GridLayout grid_layout(float available, float cell, size_t count);

// Frame i's top-left corner, relative to the grid's.
ImVec2 grid_cell_origin(const GridLayout& layout, size_t index);

// The turn a frame still needs to match its detection (0..3; 0 also
// without detection).
uint8_t suggested_turn(const RollSession& roll, uint32_t frame);
// "90°" or "180°" for a needed turn.
std::string badge_text(uint8_t turn);
// "rotate 90° clockwise", "rotate 180°" or "rotate 90° anticlockwise".
std::string suggested_turn_words(uint8_t turn);
// "Suggested: rotate 90° clockwise (87%), click to apply".
std::string badge_hover(uint8_t turn, float confidence);

// Turns the frame to its detected orientation as one undo step, marks it
// turned by hand and saves.
Result<void> apply_suggested_turn(RollSession& roll, uint32_t frame);

struct GridClick {
  uint32_t frame = 0;
  bool double_click = false;
};

// A click on a cell under the modifiers held: a double click opens the
// frame, Shift extends, Ctrl toggles, else the frame alone is selected.
void apply_grid_click(RollSession& roll, const GridClick& click, bool shift, bool ctrl, bool alt);

// An opened frame that the roll's list no longer has (the frames were
// found again, or the record named one it does not list) is closed, so
// that the grid shows instead of nothing.
void drop_missing_open_frame(RollSession& roll);

// A click on no cell empties the selection.
void clear_grid_selection(RollSession& roll);

// One change of a cell's name field: the frame and its text as typed.
struct FrameRename {
  uint32_t frame = 0;
  std::string text;
};

// Names the frames as typed (a text of only spaces is a name too); an empty
// text takes the name away, so the cell shows its position again. The roll
// is saved once when there was any change.
Result<void> apply_frame_renames(RollSession& roll, const std::vector<FrameRename>& renames);

}  // namespace ostrel::gui
