// The drawing of the end-of-film question: "No more film in {}?", the
// countdown line and its three buttons. It keeps no state.
#pragma once

#include "gui/scan/run/auto_stop.h"

#include <cstdint>
#include <string>

namespace ostrel::gui {

// "No more film in {}?" with the scan's name: the window's title.
std::string auto_stop_title(const std::string& scan_name);

// "No frames have appeared for a while. Scanning stops in {} s."
std::string auto_stop_countdown_text(uint64_t seconds);

// Shows the window (widget id "autostop" with the scan's serial) centred on
// the screen; the button pressed, if any.
AutoStopAnswer draw_auto_stop_prompt(const std::string& scan_name, uint64_t serial, uint64_t seconds);

}  // namespace ostrel::gui
