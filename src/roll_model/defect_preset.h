// The repair preset a frame's stored code stands for. Codes past "Off"
// (3) are written by no version of the program; such a code is kept in the
// record as it is and shows and acts as "Moderate" (1).
#pragma once

#include "records/roll_settings.h"

#include <cstdint>

namespace ostrel::gui {

inline uint8_t acting_preset(uint8_t code) { return code > defect_preset_off ? uint8_t{1} : code; }

}  // namespace ostrel::gui
