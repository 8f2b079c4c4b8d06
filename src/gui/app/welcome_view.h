// The central view without a roll: how to start (or that a scan runs
// elsewhere), the keyboard shortcuts and the correction keys. With a roll
// open on the Processing or Export tab and no frames, one line says whether
// they are still to come, were deleted or were not found; a roll that holds
// no picture at all says that on every tab.
#pragma once

#include "gui/widgets/correction_keys.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::gui {

inline constexpr std::string_view welcome_start_text = "Select a scanner, then click Start Scanning";
inline constexpr std::string_view welcome_scan_running_text =
    "A scan is running. Show it from the Scan tab, or open a roll from the history";
inline constexpr std::string_view shortcuts_title = "Keyboard shortcuts";
inline constexpr std::string_view no_frames_text = "No frames yet. They will appear here as the scan progresses.";
inline constexpr std::string_view no_picture_text =
    "This roll holds no picture: its scan ended before the first part of the film was saved.";
inline constexpr const char* delete_empty_roll_label = "Delete this roll…";

using ShortcutRows = std::vector<std::pair<std::string, std::string>>;

// The line of a roll without frames that no scan or detection adds frames
// to any more: whether they were deleted or never found, and what brings
// them back: Ctrl+Z while the removal can be undone, a re-run of the
// detection at another Aspect unless the scan was trimmed to its frames,
// else a frame added by hand.
std::string roll_without_frames_text(bool deleted, bool undoable, bool redetectable);

// Wide above 760 points: the two tables side by side.
inline bool welcome_layout_wide(float view_width) { return view_width > 760.0f; }

// Where the block stands in a view: its column's width, its left offset
// and the space above it, so that it sits centred. A block wider than the
// column (`content_width`) widens it, as far as the view allows.
struct WelcomePlacement {
  float column_width = 0.0f;
  float left = 0.0f;
  float top = 0.0f;
};
WelcomePlacement welcome_placement(bool wide, float view_width, float view_height, float content_width = 0.0f);

// How wide the two tables stand side by side, with the current font.
float welcome_side_by_side_width(const ShortcutRows& rows);

// Draws the placeholder into the current window, filling its content area.
// The wide layout sets the tables side by side only where they fit across
// the content area; else they stand one under the other.
void draw_welcome_placeholder(bool wide, bool scan_running, const ShortcutRows& rows);

// A two-column grid: key text, then its description.
void draw_shortcut_table(const ShortcutRows& rows);

// The correction keys' title, note and grid.
void draw_correction_keys();

}  // namespace ostrel::gui
