// The Processing tab's "Finetune" button: a frame's own calibration, in
// which its dense end sets the black point and the roll its balance. One
// analysed frame or several, each frame gets its own, as one undo step.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::gui {

inline constexpr const char* own_calibration_label = "Finetune";
inline constexpr const char* own_calibration_needs = "Needs a C-41 or B&W roll with its film base measured";
inline constexpr const char* own_calibration_single_hover =
    "This frame's own calibration: its dense end sets the black point, the roll its balance";

// The target frames it applies to: those on the Levels method (all of
// them when the roll is not C-41).
std::vector<uint32_t> own_calibration_frames(const RollSession& roll, const std::vector<uint32_t>& targets);

// Whether the button shows at all, and whether it can be pressed.
bool own_calibration_shown(const RollSession& roll, const std::vector<uint32_t>& frames);
bool own_calibration_possible(const RollSession& roll);

// The hover of the several-frames form.
std::string own_calibration_hover(const RollSession& roll, size_t frames);

// The single frame's calibration into its levels, as an undo step that
// merges quick runs, then saved; nothing without a result.
Result<void> apply_own_calibration_single(RollSession& roll, uint32_t frame);
// Each frame's own calibration, one undo step, one save.
Result<void> apply_own_calibration_frames(RollSession& roll, const std::vector<uint32_t>& frames);

// The button, shown and enabled as above; a press does its work and puts
// the save's result in `saved`.
void draw_own_calibration(RollSession& roll, const std::vector<uint32_t>& targets, bool single, Result<void>& saved);

}  // namespace ostrel::gui
