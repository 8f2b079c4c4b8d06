// Which conversion a frame takes: the one lookup every screen and rule uses.
#pragma once

#include "roll_model/roll_model.h"

#include <cstdint>

namespace ostrel::gui {

// The frame's method: its own, else the roll's.
inline ColourMethod frame_method(const RollModel& roll, uint32_t frame) {
  const auto own = roll.frame_methods.find(frame);
  return own == roll.frame_methods.end() ? roll.roll_method : own->second;
}

}  // namespace ostrel::gui
