// The Processing tab's "Auto-rotate" section: the roll's auto-rotate
// switch, running orientation detection again on the selected frames, and
// the first selected frame's detected orientation, offered as a turn when
// it differs from the frame's own.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::gui {

inline constexpr const char* auto_rotate_label = "Auto-rotate detected frames";
inline constexpr const char* rerun_detection_label = "Re-run detection";
inline constexpr const char* rerun_detection_hover = "Run orientation detection again on the selected frame(s)";
inline constexpr const char* rerun_detection_hint = "Select a frame to re-run detection.";
inline constexpr const char* apply_suggestion_label = "Apply suggestion";
inline constexpr const char* no_orientation_model_text =
    "This build has no orientation model, so frames are not turned automatically.";

// "Suggested: {turn} ({:.0f}%)" or "Orientation: upright ({:.0f}%)" for the
// first selected frame with a detection; none without one.
std::optional<std::string> orientation_line(const RollSession& roll);

// Forgets the selected frames' detections, their "turned by hand" marks and
// their last render inputs, so that the grid renders and detects them
// again; saves.
Result<void> rerun_orientation_detection(RollSession& roll);

// Draws the section; `saved` takes the result of a save it made. Without
// the orientation model the section says so and offers neither the switch
// nor the re-run, which could never suggest anything.
void draw_orientation_section(RollSession& roll, Result<void>& saved, bool model_built_in);

}  // namespace ostrel::gui
