/*
 * Wraps the model's level rules for one frame and for the whole roll. Each follows up only after
 * the rule has run, and neither saves the roll here.
 */
#include "gui/roll/frame_levels_steps.h"

#include "gui/roll/model_follow_up.h"

namespace ostrel::gui {

void set_frame_grade_and_follow(RollSession& roll, uint32_t frame, const std::optional<std::array<LevelsSnap, 4>>& levels,
                     const Correction& correction) {
  set_frame_grade(as_model(roll), frame, levels, correction);
  follow_model_changes(roll);
}

void level_roll_afresh_and_follow(RollSession& roll) {
  level_roll_afresh(as_model(roll));
  follow_model_changes(roll);
}

}  // namespace ostrel::gui
