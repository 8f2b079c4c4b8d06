// The Finetune block of the Processing tab: density, the three colour
// axes and the paper grade of the selected frames' correction, by "+" and
// "−" buttons and by dragging, with "Clear" and the neutral-pick switch. It
// edits the value it is handed and says whether it changed; the Processing
// panel hands it the selection's own correction and gives the result back
// to the frames.
#pragma once

#include "records/grade.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrel::gui {

struct FinetuneAxis {
  float Correction::*value;
  float lower, upper, step;
  int decimals;
  const char* upper_key;
  uint8_t upper_rgb[3];
  const char* lower_key;
  uint8_t lower_rgb[3];
  std::string hover;
};

// Left to right: density, cyan, magenta, yellow, grade.
extern const std::array<FinetuneAxis, 5> finetune_axes;

inline constexpr const char* finetune_clear_tooltip = "Back to the calibrated aim";
inline constexpr const char* neutral_pick_label = "\u2299 Neutral pick";
inline constexpr const char* neutral_pick_tooltip =
    "Click something that should be grey: the correction that neutralises it is solved and added, leaving density "
    "alone.";

// One step up or down on the axis, held to its range.
float finetune_step_up(const FinetuneAxis& axis, float value);
float finetune_step_down(const FinetuneAxis& axis, float value);

// Draws the block; true when any value of the copy changed in this frame.
bool draw_finetune_block(Correction& copy, bool& neutral_pick, size_t selected_count);

}  // namespace ostrel::gui
