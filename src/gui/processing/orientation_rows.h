// Two small rows of the Processing tab: turning and mirroring the frames
// being graded, and the roll's Invert switch with Reset, which sends frames
// back to the roll's calibration with no correction.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

inline constexpr const char* rotate_left_tooltip = "Rotate anticlockwise  (Ctrl+Shift+R)";
inline constexpr const char* rotate_right_tooltip = "Rotate clockwise  (Ctrl+R)";
inline constexpr const char* flip_h_tooltip = "Flip horizontal  (Ctrl+E)";
inline constexpr const char* flip_v_tooltip = "Flip vertical  (Ctrl+Shift+E)";
inline constexpr const char* reset_focused_tooltip =
    "Back to the roll's calibration with no correction: film base from the gaps, black point, balance and crossover "
    "from every frame on the roll";

// Switches the roll's conversion to a positive on or off. Every frame's
// colour edits go (its turns and mirrors stay) and every frame waits for
// new levels; the roll-wide grade returns to the identity. One undo step
// is recorded first, so a mis-click does not lose the roll's grading.
Result<void> set_roll_invert(RollSession& roll, bool invert);

// "the {} selected frames" or "every frame on the roll and the Scan strip".
std::string reset_description(bool frames_selected, size_t target_count);

// The four turn and mirror buttons; all disabled unless `enabled`.
Result<void> draw_turn_mirror_row(bool enabled, RollSession& roll);

// The Invert checkbox and, while it is on, the Reset button.
Result<void> draw_invert_reset_row(RollSession& roll, bool focused_only, std::optional<uint32_t> focused_frame,
                                   bool frames_selected, const std::vector<uint32_t>& targets);

}  // namespace ostrel::gui
