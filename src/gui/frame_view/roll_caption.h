// The caption over the top-left corner of the frame view: the roll's given
// name (click it to rename the roll and enter the lab's twin-check number),
// a line with the roll's date and time, film and twin check, a coloured word
// for how far the roll's scan has come, and the open frame's name (click it
// to rename the frame). Names are stored exactly as typed and trimmed only
// when shown; the roll's record is written once, when a rename ends. Which
// renames are open is the caption window's own memory, per roll.
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/scan/run/scan_card.h"
#include "gui/scan/run/scan_slot.h"
#include "gui/services/repaint.h"

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

inline constexpr const char* roll_name_hint = "Unnamed";
inline constexpr const char* twin_check_hint = "Twin check (lab roll number)";
inline constexpr const char* roll_name_tooltip = "Click to rename";
inline constexpr const char* frame_name_tooltip = "Click to rename frame";
inline constexpr const char* caption_separator = "   \u2022   ";

// "{display name}   •   {film}   •   Twin check {}": the folder's display
// name (empty when the folder's name is not UTF-8), the film's non-empty
// texts joined by a space, the trimmed twin check; parts without text are
// left out with their separator.
std::string roll_caption_line(const RollSession& roll);

// The scan-state word of the scan writing this roll, as its card shows it;
// once its card is gone, "Stopped" for a roll whose scan a failure ended,
// "Not saved" for one whose last save failed; none otherwise.
std::optional<ScanCardState> roll_scan_state(const std::vector<ScanSlot>& scans, const RollSession& roll);

// The dot and the word in the state's colour; nothing for
// none.
void draw_scan_state_badge(std::optional<ScanCardState> scan_state);

// Under a "Stopped" badge: why the roll's scan ended early, as its record
// keeps it, wrapped at `width`.
void draw_scan_stop_reason(const RollSession& roll, std::optional<ScanCardState> scan_state, float width);

// The caption's rows, drawn into the current window, each text cut with
// "…" to `width`; renames end, and the roll is saved, inside this call.
void draw_roll_caption(const std::string& line, RollSession& roll, std::optional<ScanCardState> scan_state,
                       float width);

// Space between the caption's lower edge and the frame grid below it.
inline constexpr float caption_grid_gap = 8.0f;

// The caption as a small dark area of its own fixed at `view_min` + (10, 8),
// standing over the view's content. Its lower edge is kept in the roll
// (`caption_bottom`), so that the grid can start below it; a change (the
// window learns its size in its first frame) asks for another frame. The
// scans tell the badge how far the roll's scan has come. Its texts are cut
// to the view's width (`view_width`), so that a long name stays inside it.
void draw_roll_caption_area(const std::vector<ScanSlot>& scans, const RepaintHandle& repaint, RollSession& roll,
                            ImVec2 view_min, float view_width);

}  // namespace ostrel::gui
